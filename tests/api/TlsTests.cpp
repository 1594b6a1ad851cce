/*
 * Checks HTTPS through the transport against a local TLS server. Once per suite, a shell command
 * makes a certificate authority and two server certificates signed by it, all in a temporary
 * folder. Each test starts a server presenting one certificate through fnServe and points a
 * transport at it with a chosen CA file. One test expects success and a reused connection. The
 * other expects every unverifiable case to fail with a TLS result and a matching message.
 */
#include "api/HttpTransport.h"
#include "rules/Scraping.h"
#include "tests/support/RouteServer.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace {

// A private CA and two server certificates it signed: one for this computer's loopback names,
// one for another host. Made once with the openssl tool.
class CTlsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new CTempDir;
        std::string strDir = s_pDir->fnPath("");
        s_pDir->fnWrite("good.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        s_pDir->fnWrite("wrong.ext", "subjectAltName=DNS:wrong.example.org\n");
        std::string strScript =
            "cd '" + strDir +
            "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Corvalen Test CA' "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign "
            "&& for n in good wrong; do "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout $n.key -out $n.csr -subj /CN=$n "
            "&& openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out $n.pem -days 2 -extfile $n.ext || exit 1; done >/dev/null 2>&1";
        // A failure is recorded here rather than asserted, so SetUp can fail each test with one
        // clear message.
        s_bCertsMade = std::system(strScript.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_bCertsMade) << "the openssl tool could not make the test certificates";
    }

    // Starts an HTTPS server presenting the named certificate; returns its port.
    int fnServe(const std::string& name)
    {
        std::string strCert = s_pDir->fnPath(name + ".pem");
        std::string strKey = s_pDir->fnPath(name + ".key");
        // The route records each request's client port, so a test can count the connections that
        // carried its requests.
        m_pSslServer = std::make_unique<httplib::SSLServer>(strCert.c_str(), strKey.c_str());
        m_pSslServer->Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
            m_ports.insert(req.remote_port);
            res.set_content(R"({"id": "tls"})", "application/json");
        });
        m_pServer = std::make_unique<CRouteServer>(m_pSslServer.get());
        return m_pServer->fnStart();
    }

    static CTransportSettings fnSettings(const std::string& caFile)
    {
        CTransportSettings settings;
        settings.m_nStallSeconds = 2;
        settings.m_strCaFile = caFile;
        return settings;
    }

    static inline CTempDir* s_pDir = nullptr;
    static inline bool s_bCertsMade = false;
    std::unique_ptr<httplib::SSLServer> m_pSslServer;
    std::unique_ptr<CRouteServer> m_pServer; // declared last: stopped before the server is freed
    std::set<int> m_ports;
};

TEST_F(CTlsTest, TrustedCertificateForTheRightHostSucceedsOnOneConnection)
{
    int nPort = fnServe("good");
    ASSERT_GT(nPort, 0);
    CHttpTransport http(fnSettings(s_pDir->fnPath("ca.pem")));
    // The same URL is fetched twice. A single client port in m_ports then shows the second request
    // reused the first TLS connection.
    for (const char* pHost : {"127.0.0.1", "127.0.0.1"}) {
        std::string strText;
        const CResult got =
            http.fnHttpGet("https://" + std::string(pHost) + ":" + std::to_string(nPort) + "/hello", strText);
        ASSERT_TRUE(got.fnOk()) << got.m_strText;
        EXPECT_TRUE(got.m_strText.empty());
        EXPECT_EQ(fnFindField(strText, "\"id\": \""), "tls");
    }
    EXPECT_EQ(m_ports.size(), 1u);
}

TEST_F(CTlsTest, CertificateThatCannotBeVerifiedFails)
{
    struct CCase
    {
        const char* m_pName;
        const char* m_pCert;
        const char* m_pCaFile; // inside the test folder; empty for the system's trust only
        const char* m_pText;
    };
    const CCase cases[] = {
        {"certificate for another host", "wrong", "ca.pem",
         "The server's certificate could not be verified: "},
        {"unknown authority", "good", "", "The server's certificate could not be verified: "},
        {"unreadable CA file", "good", "no-such-ca.pem", "The certificate authority file "},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        int nPort = fnServe(test.m_pCert);
        ASSERT_GT(nPort, 0);
        // An empty m_pCaFile leaves the transport with only the system's trust, which lacks the
        // test authority.
        std::string strCa = *test.m_pCaFile ? s_pDir->fnPath(test.m_pCaFile) : "";
        CHttpTransport http(fnSettings(strCa));
        std::string strText;
        const CResult got = http.fnHttpGet("https://127.0.0.1:" + std::to_string(nPort) + "/hello", strText);
        EXPECT_FALSE(got.fnOk());
        EXPECT_EQ(got.m_eTransport, ETransportResult::Tls);
        // rfind from position 0 matches only at the start, so this checks that the message begins
        // with the expected text.
        EXPECT_EQ(got.m_strText.rfind(test.m_pText, 0), 0u) << got.m_strText;
        EXPECT_TRUE(strText.empty());
        // The old route server must stop before the next fnServe replaces m_pSslServer, which that
        // route server is still serving.
        m_pServer.reset();
    }
}

} // namespace
