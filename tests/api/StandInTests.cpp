/*
 * Runs CPinterestApi against a CStandIn service started inside the test process, and checks both
 * the API's results and what the service recorded. SetUp starts the service with three users,
 * points the API base at it, signs in as demo and sets the note, so each test begins with a token,
 * a user name and an empty board slug in m_state. The board tests create, find and create again.
 * The pin tests build a request body from a file, post it and compare the stored hash, size, type,
 * name and board with that file. A test without the fixture starts the service over TLS and checks
 * that the CA file handed to the transport decides whether the certificate is accepted.
 */
#include "api/PinterestApi.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The real stand-in service, signed in as one of its users.
class CStandInTest : public ::testing::Test, protected CApiRig
{
protected:
    // CApiRig is built before the constructor body and SetUp run, so its transport settings come
    // from a static function, with a 5-second stall limit.
    CStandInTest() : CApiRig(fnSettings()) {}

    void SetUp() override
    {
        CStandInOptions options;
        options.m_users = {"demo:demo-pass", "case:case-pass", "other:other-pass"};
        m_pStandIn = std::make_unique<CStandIn>(options);
        // The service's address is only known once it is running, so the base URL is set after it
        // is constructed.
        m_config.m_strApiBase = m_pStandIn->fnBaseUrl();
        fnSignIn("demo", "demo-pass");
        m_state.m_strNote = "created by Acme Model 1";
    }

    void fnSignIn(const std::string& user, const std::string& password)
    {
        m_state.m_strAccessToken = m_pStandIn->fnObtainToken(user, password);
        m_state.m_strUserName = user;
        // Clearing the slug on sign-in keeps a slug found for one user from counting for the next.
        m_state.m_strBoardSlug.clear();
    }

    // Creates the board of the current user under the given name; returns its id.
    std::string fnCreate(const std::string& name)
    {
        std::string strId;
        const CResult created = m_api.fnCreateBoard(name, m_state.m_strNote, strId);
        // EXPECT rather than ASSERT, since this helper returns a value. On failure the returned id
        // may be empty.
        EXPECT_TRUE(created.fnOk()) << created.m_strText;
        return strId;
    }

    static CTransportSettings fnSettings()
    {
        CTransportSettings settings;
        settings.m_nStallSeconds = 5;
        return settings;
    }

    std::unique_ptr<CStandIn> m_pStandIn;
};

TEST_F(CStandInTest, BoardMissingThenCreatedThenFound)
{
    std::string strId = "before";
    const CResult missing = m_api.fnFindBoard(kBoardSlug, strId);
    EXPECT_FALSE(missing.fnOk());
    EXPECT_EQ(missing.m_eTransport, ETransportResult::Ok); // read and scraped like any reply
    EXPECT_EQ(missing.m_nStatus, 404);
    // A failed lookup leaves the caller's id as it was.
    EXPECT_EQ(strId, "before");
    EXPECT_TRUE(m_state.m_strBoardSlug.empty());

    std::string strCreated = fnCreate(kBoardName);
    EXPECT_FALSE(strCreated.empty());
    // A successful create records the slug in the shared state.
    EXPECT_EQ(m_state.m_strBoardSlug, kBoardSlug);
    std::vector<CStoredBoard> boards = m_pStandIn->fnBoards();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].m_strId, strCreated);
    EXPECT_EQ(boards[0].m_strName, kBoardName);
    EXPECT_EQ(boards[0].m_strSlug, kBoardSlug);
    EXPECT_EQ(boards[0].m_strDescription, m_state.m_strNote);

    // Cleared so that only the lookup can set it again.
    m_state.m_strBoardSlug.clear();
    const CResult found = m_api.fnFindBoard(kBoardSlug, strId);
    EXPECT_TRUE(found.fnOk()) << found.m_strText;
    EXPECT_EQ(strId, strCreated);
    EXPECT_EQ(m_state.m_strBoardSlug, kBoardSlug);

    // Creating it again: the POST goes through and the service refuses (no id), no slug.
    m_state.m_strBoardSlug.clear();
    std::string strAgain;
    const CResult again = m_api.fnCreateBoard(kBoardName, m_state.m_strNote, strAgain);
    EXPECT_FALSE(again.fnOk());
    EXPECT_EQ(again.m_eTransport, ETransportResult::Ok);
    EXPECT_EQ(again.m_nStatus, 409);
    EXPECT_TRUE(m_state.m_strBoardSlug.empty());
    // The refused create added no second board.
    EXPECT_EQ(m_pStandIn->fnBoards().size(), 1u);
}

TEST_F(CStandInTest, LookupComparesTheNameIgnoringCaseOnly)
{
    struct CCase
    {
        const char* m_pUser;
        const char* m_pPassword;
        const char* m_pName; // stored under the slug brevan-quillo
        bool m_bFound;
    };
    // The case user's name differs only in letter case and is found. The other user's name has a
    // hyphen where a blank was, so it gives the same slug but a different name and is not found.
    const CCase cases[] = {
        {"case", "case-pass", "BREVAN quillo", true},
        {"other", "other-pass", "Brevan-Quillo", false},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        fnSignIn(test.m_pUser, test.m_pPassword);
        std::string strCreated = fnCreate(test.m_pName);
        m_state.m_strBoardSlug.clear();
        std::string strId;
        EXPECT_EQ(m_api.fnFindBoard(kBoardSlug, strId).fnOk(), test.m_bFound);
        EXPECT_EQ(strId, strCreated); // a found id is assigned either way
        // The slug is recorded only for a lookup that succeeds.
        EXPECT_EQ(m_state.m_strBoardSlug, test.m_bFound ? kBoardSlug : "");
    }
}

TEST_F(CStandInTest, PinsAreStoredByteForByteWithTheirNote)
{
    fnCreate(kBoardName);
    CTempDir dir;
    struct CCase
    {
        const char* m_pName;
        size_t m_nSize;
        const char* m_pType;
    };
    // The content type follows the extension ignoring case: jpg, tif, tiff and png map to their
    // types, while other names, including one whose only dot is in a folder part, give image/bmp.
    // The zero-byte row checks an empty upload.
    const CCase cases[] = {
        {"photo.JPG", 40000, "image/jpeg"}, {"scan.tif", 1500000, "image/tiff"},
        {"shot.png", 777, "image/png"},     {"anim.gif", 123, "image/bmp"},
        {"empty.tiff", 0, "image/tiff"},    {"roll.v2/photo", 4096, "image/bmp"},
    };
    // A pin names its board as user/slug.
    std::string strBoard = m_state.m_strUserName + "/" + m_state.m_strBoardSlug;
    unsigned nSeed = 0;
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        // A different seed for each file gives each file different bytes, so the hashes tell the
        // pins apart.
        std::string strPath = dir.fnWrite(test.m_pName, fnPatternBytes(test.m_nSize, ++nSeed));
        CRequestBody body;
        std::string strError;
        ASSERT_TRUE(m_api.fnMakePinBody(strBoard, m_state.m_strNote, strPath, test.m_nSize, body, strError));
        std::string strPinId;
        const CResult pinned = m_api.fnPostPin(body, strPinId);
        EXPECT_TRUE(pinned.fnOk()) << pinned.m_strText;
        EXPECT_FALSE(strPinId.empty());

        std::vector<CStoredPin> pins = m_pStandIn->fnPins();
        auto it = std::find_if(pins.begin(), pins.end(),
                               [&](const CStoredPin& pin) { return pin.m_strId == strPinId; });
        ASSERT_NE(it, pins.end());
        // The hash comparison shows the bytes arrived unchanged, not just the same length.
        EXPECT_EQ(it->m_strSha256, fnSha256File(strPath));
        EXPECT_EQ(it->m_nSize, test.m_nSize);
        EXPECT_EQ(it->m_strNote, m_state.m_strNote);
        EXPECT_EQ(it->m_strContentType, test.m_pType);
        EXPECT_EQ(it->m_strFileName, strPath);
        EXPECT_EQ(it->m_strBoardSlug, kBoardSlug);
    }
    // Each post stored exactly one pin.
    EXPECT_EQ(m_pStandIn->fnPins().size(), std::size(cases));
}

TEST_F(CStandInTest, FileNameWithQuotesAndLineBreaksCannotAddAPart)
{
    fnCreate(kBoardName);
    CTempDir dir;
    // The file name holds quotes, a name parameter and CR LF pairs shaped like a further part
    // naming another user's board. The stored pin must still belong to demo on the created board,
    // with the given note and bytes.
    std::string strPath = dir.fnWrite("x\"; name=\"board\"\r\n\r\nother/brevan-quillo\r\n.png", "PNG BYTES");
    CRequestBody body;
    std::string strError;
    // 9 is the length of "PNG BYTES".
    ASSERT_TRUE(m_api.fnMakePinBody("demo/brevan-quillo", "note", strPath, 9, body, strError)) << strError;
    std::string strPinId;
    const CResult pinned = m_api.fnPostPin(body, strPinId);
    EXPECT_TRUE(pinned.fnOk()) << pinned.m_strText;
    std::vector<CStoredPin> pins = m_pStandIn->fnPins();
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].m_strUser, "demo");
    EXPECT_EQ(pins[0].m_strBoardSlug, kBoardSlug);
    EXPECT_EQ(pins[0].m_strNote, "note");
    EXPECT_EQ(pins[0].m_strSha256, fnSha256Hex("PNG BYTES"));
    // The type still comes from the name's final .png.
    EXPECT_EQ(pins[0].m_strContentType, "image/png");
}

TEST_F(CStandInTest, PinToAMissingBoardIsNotCountedAndSaysWhy)
{
    CTempDir dir;
    std::string strPath = dir.fnWrite("a.jpg", "JPEG");
    CRequestBody body;
    std::string strError;
    // No board was created in this test, so the slug does not exist.
    ASSERT_TRUE(m_api.fnMakePinBody("demo/no-such-board", "note", strPath, 4, body, strError));
    std::string strPinId;
    const CResult pinned = m_api.fnPostPin(body, strPinId);
    EXPECT_FALSE(pinned.fnOk());
    EXPECT_EQ(pinned.m_nStatus, 404);
    // rfind from position 0 checks that the text begins with this prefix.
    EXPECT_EQ(pinned.m_strText.rfind("The service did not accept the photo (HTTP 404): ", 0), 0u)
        << pinned.m_strText;
    // A refused pin is not stored.
    EXPECT_TRUE(m_pStandIn->fnPins().empty());
}

TEST(CStandInTlsTest, CertificateIsVerifiedAgainstTheNamedCa)
{
    for (bool bWrongHost : {false, true}) {
        SCOPED_TRACE(bWrongHost ? "wrong host" : "right host");
        CStandInOptions options;
        options.m_bTls = true;
        options.m_bWrongHostCert = bWrongHost;
        CStandIn standIn(options);
        CTransportSettings settings;
        // The transport trusts only the CA file that the service hands out. With the wrong-host
        // certificate the check must fail on the host name, not on the CA.
        settings.m_strCaFile = standIn.fnCaFile();
        settings.m_nStallSeconds = 5;
        CHttpTransport http(settings);
        CShareState state;
        state.m_strUserName = "demo";
        // The token is not valid, since only the connection is under test and any reply over
        // verified TLS will do.
        state.m_strAccessToken = "no-such-token";
        CServiceConfig config;
        config.m_strApiBase = standIn.fnBaseUrl();
        CPinterestApi api(state, http, config);
        std::string strId;
        const CResult found = api.fnFindBoard(kBoardSlug, strId);
        EXPECT_FALSE(found.fnOk());
        EXPECT_EQ(found.m_eTransport, bWrongHost ? ETransportResult::Tls : ETransportResult::Ok);
        if (bWrongHost)
            EXPECT_EQ(found.m_strText.rfind("The server's certificate could not be verified: ", 0), 0u)
                << found.m_strText;
        else
            EXPECT_GE(found.m_nStatus, 400); // a reply arrived over verified TLS
    }
}

} // namespace
