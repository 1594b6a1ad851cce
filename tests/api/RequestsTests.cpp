/*
 * Checks the board and pin requests byte for byte against a fault server scripted to give one
 * reply, reading back the request line, headers and multipart body it recorded. It also checks how
 * each status and reply body turns into a result. The fixture uses an access token holding &, =
 * and / and a user name with a space to show percent-encoding. A fixed boundary lets expected
 * bodies be spelled out in full. Table-driven tests loop over cases under SCOPED_TRACE so a
 * failure names its case.
 */
#include "api/PinterestApi.h"
#include "rules/MediaType.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// What fnFormatBoundary gives for 1700000000 seconds: 27 dashes, "7d", then the low 32 bits
// printed signed.
const std::string kB = "---------------------------7d1700000000";

// Board and pin requests against a scripted server that answers every request with one reply and
// records the bytes on the wire.
class CRequestsTest : public ::testing::Test, protected CApiRig
{
protected:
    CRequestsTest() : CApiRig(fnSettings()) {}

    void SetUp() override
    {
        // Its reserved characters show up escaped in every URL as tok%26en%3D1%2F2.
        m_state.m_strAccessToken = "tok&en=1/2";
        m_state.m_strUserName = "demo user";
        // Replaces the time-based boundary so expected bodies are fixed text.
        m_state.m_strBoundary = kB;
        m_config.m_strApiBase = m_server.fnBaseUrl();
    }

    void fnSetReply(int nStatus, const std::string& body)
    {
        // Rescripts the server so each later request gets this status and body.
        m_server.fnSetRules({{"", EFault::Reply, nStatus, body, -1}});
    }

    CSeenRequest fnOnlyRequest()
    {
        std::vector<CSeenRequest> requests = m_server.fnRequests();
        // EXPECT rather than ASSERT, so the test goes on; an empty list returns a default request
        // instead of indexing nothing.
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? CSeenRequest() : requests.back();
    }

    static CTransportSettings fnSettings()
    {
        CTransportSettings settings;
        settings.m_nStallSeconds = 2;
        return settings;
    }

    // Answers 200 with "{}" until a test sets its own reply.
    CFaultServer m_server{{{"", EFault::Reply, 200, "{}", -1}}};
};

TEST_F(CRequestsTest, BoardLookupOutcomes)
{
    struct CCase
    {
        const char* m_pName;
        int m_nStatus;
        std::string m_strReply;
        bool m_bFound;
        const char* m_pBoardId; // after the call; it starts as "before"
    };
    // A board is found only when the returned name matches the board's name ignoring case. The id
    // is written out even when the name differs. A 404 whose body carries a board is read like any
    // other reply.
    const CCase cases[] = {
        {"found", 200, R"({"data": {"id": "77", "name": "Brevan Quillo"}})", true, "77"},
        {"name differs only in case", 200, R"({"data": {"id": "77", "name": "BREVAN quillo"}})", true, "77"},
        {"name differs", 200, R"({"data": {"id": "77", "name": "Holiday"}})", false, "77"},
        {"name missing", 200, R"({"data": {"id": "77"}})", false, "77"},
        {"empty id is assigned, then fails", 200, R"({"data": {"id": "", "name": "Brevan Quillo"}})", false,
         ""},
        {"missing, 404 read and scraped", 404, R"({"status": "failure", "message": "Board not found."})",
         false, "before"},
        {"404 carrying a board is scraped like any reply", 404, R"({"id": "5", "name": "Brevan Quillo"})",
         true, "5"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        fnSetReply(test.m_nStatus, test.m_strReply);
        // Cleared each round so the slug check sees only this call's effect.
        m_state.m_strBoardSlug.clear();
        std::string strBoardId = "before";
        const CResult found = m_api.fnFindBoard(kBoardSlug, strBoardId);
        EXPECT_EQ(found.fnOk(), test.m_bFound) << found.m_strText;
        EXPECT_EQ(found.m_eTransport, ETransportResult::Ok); // every reply was read
        EXPECT_EQ(found.m_nStatus, test.m_nStatus);
        // "before" survives when the reply carries no id at all.
        EXPECT_EQ(strBoardId, test.m_pBoardId);
        EXPECT_EQ(m_state.m_strBoardSlug, test.m_bFound ? kBoardSlug : "");
    }
    // Every value in the URL is percent-encoded.
    EXPECT_EQ(m_server.fnRequests().at(0).fnRequestLine(),
              "GET /v1/boards/demo%20user/brevan-quillo/?access_token=tok%26en%3D1%2F2&fields=id,name,url "
              "HTTP/1.1");
}

TEST_F(CRequestsTest, BoardLookupTransportFailureFailsWithItsText)
{
    // A closed port makes the connection fail before any reply, so the id is left untouched and
    // the reason is the transport's text.
    m_config.m_strApiBase = "http://127.0.0.1:" + std::to_string(fnClosedPort());
    std::string strBoardId = "before";
    const CResult found = m_api.fnFindBoard(kBoardSlug, strBoardId);
    EXPECT_FALSE(found.fnOk());
    EXPECT_EQ(found.m_eTransport, ETransportResult::Refused);
    EXPECT_EQ(found.m_strText, "Could not connect to 127.0.0.1: connection refused.");
    EXPECT_EQ(strBoardId, "before");
}

TEST_F(CRequestsTest, BoardCreationRequestAndOutcomes)
{
    struct CCase
    {
        const char* m_pName;
        int m_nStatus;
        std::string m_strReply;
        bool m_bCreated; // and the slug set
    };
    // Creation counts only with a non-empty id in the reply, whatever the status.
    const CCase cases[] = {
        {"with id", 201, R"({"data": {"id": "88", "name": "Brevan Quillo"}})", true},
        // The POST went through (its reply was read), but without an id no board was made.
        {"without id", 400, R"({"message": "Board name taken."})", false},
        {"with empty id", 200, R"({"data": {"id": ""}})", false},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        fnSetReply(test.m_nStatus, test.m_strReply);
        m_state.m_strBoardSlug.clear();
        std::string strBoardId;
        const CResult created = m_api.fnCreateBoard(kBoardName, "created by Acme \"Model\" 1", strBoardId);
        EXPECT_EQ(created.fnOk(), test.m_bCreated) << created.m_strText;
        EXPECT_EQ(created.m_eTransport, ETransportResult::Ok);
        EXPECT_EQ(created.m_nStatus, test.m_nStatus);
        EXPECT_EQ(m_state.m_strBoardSlug, test.m_bCreated ? kBoardSlug : "");
    }
    // Every case sends the same request, so the first one recorded stands for all of them.
    const CSeenRequest request = m_server.fnRequests().at(0);
    EXPECT_EQ(request.fnRequestLine(),
              "POST /v1/boards/?access_token=tok%26en%3D1%2F2&fields=id,name,url HTTP/1.1");
    EXPECT_EQ(request.fnHeader("Content-Type"), "multipart/form-data; boundary=\"" + kB + "\"");
    // Two parts, each opened by "--" and the boundary, then a closing delimiter ending in "--" and
    // CRLF; the quotes in the description go as they are.
    std::string strBody =
        "--" + kB + "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nBrevan Quillo\r\n" + "--" + kB +
        "\r\nContent-Disposition: form-data; name=\"description\"\r\n\r\n"
        "created by Acme \"Model\" 1\r\n" +
        "--" + kB + "--\r\n";
    EXPECT_EQ(request.m_strBody, strBody);
    EXPECT_EQ(request.fnHeader("Content-Length"), std::to_string(strBody.size()));
}

TEST_F(CRequestsTest, BoardValueHoldingTheDelimiterIsRefused)
{
    std::string strBoardId;
    // A description holding CRLF, "--" and the boundary could end its part early, so it is refused
    // before anything is sent: no request, no slug, transport Failed.
    const CResult created =
        m_api.fnCreateBoard(kBoardName, "note\r\n--" + kB + "\r\nContent-Disposition: x", strBoardId);
    EXPECT_FALSE(created.fnOk());
    EXPECT_EQ(created.m_eTransport, ETransportResult::Failed);
    EXPECT_NE(created.m_strText.find("board description"), std::string::npos) << created.m_strText;
    EXPECT_TRUE(m_server.fnRequests().empty());
    EXPECT_TRUE(m_state.m_strBoardSlug.empty());
}

TEST(CPinContentTypeTest, ExtensionAfterTheLastDotIgnoringCase)
{
    // The content type follows the extension after the file name's last dot, ignoring case; no
    // extension, an unknown one, or a dot only in a folder name gives image/bmp.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Scans\\roll1\\photo.tif", "image/tiff"},
        {"photo.TIFF", "image/tiff"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"photo.Jpe", "image/jpeg"},
        {"photo.jfif", "image/jpeg"},
        {"photo.png", "image/png"},
        {"photo.gif", "image/bmp"},
        {"photo", "image/bmp"},
        {"photo.", "image/bmp"},
        {"/scans/roll.v2/photo", "image/bmp"}, // the folder's dot: "v2/photo" is no known extension
        {"/scans/roll.png/photo", "image/bmp"},
        {"archive.png.tif", "image/tiff"},
    };
    for (const auto& [pPath, pType] : cases)
        EXPECT_EQ(fnContentTypeFor(pPath), pType) << pPath;
}

TEST_F(CRequestsTest, PinBodyIsLaidOutByteForByte)
{
    CTempDir dir;
    // The image starts with a NUL, CRLF and "--", so the test shows binary data is carried
    // unchanged; the explicit length 7 keeps the NUL.
    std::string strImage = std::string("\xFF\xD8\0\r\n--", 7) + fnPatternBytes(300);
    // The folder's dot and the upper-case extension still give image/jpeg.
    std::string strPath = dir.fnWrite("roll.1/Photo.JPG", strImage);
    CRequestBody body;
    std::string strError;
    ASSERT_TRUE(m_api.fnMakePinBody("demo user/brevan-quillo", "created by Acme Model 1", strPath,
                                    strImage.size(), body, strError))
        << strError;
    std::string strExpected =
        "--" + kB + "\r\n" +
        "Content-Disposition: form-data; name=\"board\"\r\n\r\ndemo user/brevan-quillo\r\n" + "--" + kB +
        "\r\n" + "Content-Disposition: form-data; name=\"note\"\r\n\r\ncreated by Acme Model 1\r\n" + "--" +
        kB + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + strPath +
        "\"\r\nContent-Type: image/jpeg\r\n\r\n" + strImage + "\r\n--" + kB + "--\r\n";
    EXPECT_EQ(body.fnSize(), strExpected.size());
    EXPECT_TRUE(body.fnToString() == strExpected);
    // The header block is Content-Length then Content-Type, each ending in CRLF.
    EXPECT_EQ(m_api.fnMakePinHeaders(body.fnSize()),
              "Content-Length: " + std::to_string(strExpected.size()) +
                  "\r\nContent-Type: multipart/form-data; boundary=\"" + kB + "\"\r\n");

    // On the wire: the same bytes, one Content-Length and it is exact.
    fnSetReply(201, R"({"data": {"id": "9001", "note": "created by Acme Model 1"}})");
    std::string strPinId;
    EXPECT_TRUE(m_api.fnPostPin(body, strPinId).fnOk());
    const CSeenRequest request = fnOnlyRequest();
    EXPECT_EQ(request.fnRequestLine(),
              "POST /v1/pins/?access_token=tok%26en%3D1%2F2&fields=id,link,note,url HTTP/1.1");
    EXPECT_TRUE(request.m_strBody == strExpected);
    const std::string& strHead = request.m_strHead;
    // The first and last places of "Content-Length:" are the same only when the header appears
    // exactly once.
    EXPECT_EQ(strHead.find("Content-Length:"), strHead.rfind("Content-Length:"));
    EXPECT_EQ(request.fnHeader("Content-Length"), std::to_string(strExpected.size()));
}

TEST(CPinBodyTest, HugeSizesAreCarriedIn64Bits)
{
    CShareState state;
    state.m_strBoundary = kB;
    CHttpTransport http;
    CServiceConfig config;
    CPinterestApi api(state, http, config);
    // 5 GiB + 1 is 5368709121 bytes, past the 4294967296 that 32 bits can count.
    std::uint64_t nSize = 5ull * 1024 * 1024 * 1024 + 1;
    CRequestBody body;
    std::string strError;
    ASSERT_TRUE(api.fnMakePinBody("u/b", "n", "/scans/big.tif", nSize, body, strError));
    // The body adds its framing to the file's size, so it must be larger still and printed in full
    // in Content-Length.
    EXPECT_GT(body.fnSize(), nSize);
    EXPECT_NE(
        api.fnMakePinHeaders(body.fnSize()).find("Content-Length: " + std::to_string(body.fnSize()) + "\r\n"),
        std::string::npos);
}

TEST_F(CRequestsTest, FileNameCannotEndItsParameterOrAddHeaders)
{
    CTempDir dir;
    // A name with a quote and CRLFs tries to close the filename parameter and start new headers.
    std::string strPath = dir.fnWrite("a\"; name=\"board\r\nContent-Type: text/x\r\n\r\nx.png", "PNG");
    CRequestBody body;
    std::string strError;
    ASSERT_TRUE(m_api.fnMakePinBody("u/b", "n", strPath, 3, body, strError)) << strError;
    std::string strText = body.fnToString();
    // Only the quote, CR and LF are percent-encoded: %22, %0D and %0A.
    std::string strEncoded =
        dir.fnPath("") + "a%22; name=%22board%0D%0AContent-Type: text/x%0D%0A%0D%0Ax.png";
    EXPECT_NE(strText.find("filename=\"" + strEncoded + "\"\r\nContent-Type: image/png\r\n\r\nPNG\r\n"),
              std::string::npos)
        << strText;
    // Exactly the three parts and one closing delimiter.
    size_t nDelimiters = 0;
    // Each search starts one byte past the last hit; three part openers and the closing delimiter
    // make four.
    for (size_t nAt = strText.find("--" + kB); nAt != std::string::npos;
         nAt = strText.find("--" + kB, nAt + 1))
        ++nDelimiters;
    EXPECT_EQ(nDelimiters, 4u);
    // No injected Content-Type line starts a header of its own.
    EXPECT_EQ(strText.find("\r\nContent-Type: text/x"), std::string::npos);
}

// Servers do not decode file names: anything but a quote, CR and LF goes as it is.
TEST_F(CRequestsTest, PercentInAFileNameGoesAsItIs)
{
    // Percent signs, "%41" included, must stay as typed, neither decoded nor encoded again.
    CTempDir dir;
    const std::string strPath = dir.fnWrite("50% crop %41.tif", "TIF");
    CRequestBody body;
    std::string strError;
    ASSERT_TRUE(m_api.fnMakePinBody("u/b", "n", strPath, 3, body, strError)) << strError;
    EXPECT_NE(body.fnToString().find("filename=\"" + strPath + "\"\r\n"), std::string::npos)
        << body.fnToString();
}

TEST_F(CRequestsTest, PinValueHoldingTheDelimiterIsRefused)
{
    // A value that closes its part and opens a forged board part.
    std::string strEvil =
        "x\r\n--" + kB + "\r\nContent-Disposition: form-data; name=\"board\"\r\n\r\nother/board";
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strBoard, m_strNote, m_strFile;
    };
    const CCase cases[] = {
        {"board", strEvil, "n", "/p.jpg"},
        {"note", "u/b", strEvil, "/p.jpg"},
        {"file name", "u/b", "n", "/tmp/--" + kB + ".jpg"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pWhat);
        CRequestBody body;
        std::string strError;
        // Each field is refused by name and leaves the body empty.
        EXPECT_FALSE(m_api.fnMakePinBody(test.m_strBoard, test.m_strNote, test.m_strFile, 0, body, strError));
        EXPECT_NE(strError.find(std::string("The ") + test.m_pWhat + " contains"), std::string::npos)
            << strError;
        EXPECT_EQ(body.fnSize(), 0u);
    }
    // The boundary's text without the leading "--" is harmless.
    CRequestBody body;
    std::string strError;
    // Only "--" followed by the boundary counts as a delimiter.
    EXPECT_TRUE(m_api.fnMakePinBody("u/b", "note " + kB, "/p.jpg", 0, body, strError)) << strError;
}

TEST_F(CRequestsTest, PinCountsOnlyWithA2xxReplyCarryingAnId)
{
    CTempDir dir;
    // The 7 bytes of "PNGDATA" match the size passed below.
    std::string strPath = dir.fnWrite("p.png", "PNGDATA");
    CRequestBody body;
    std::string strError;
    ASSERT_TRUE(m_api.fnMakePinBody("u/b", "n", strPath, 7, body, strError));
    struct CCase
    {
        const char* m_pName;
        int m_nStatus;
        std::string m_strReply;
        bool m_bPinned;
        const char* m_pReason;
    };
    // A pin counts only with a 2xx status and a non-empty id; the 400 carrying id "9" still fails.
    // A reply's message is appended after a colon, and a body with no usable text adds nothing.
    const CCase cases[] = {
        {"created", 201, R"({"data": {"id": "123", "note": "n"}})", true, ""},
        {"rejected with a message", 400, R"({"status": "failure", "message": "Board not found.", "id": "9"})",
         false, "The service did not accept the photo (HTTP 400): Board not found."},
        {"2xx without id", 200, R"({"data": {}})", false,
         "The service did not accept the photo (HTTP 200): its reply carried no pin id."},
        {"2xx with empty id", 201, R"({"data": {"id": ""}})", false,
         "The service did not accept the photo (HTTP 201): its reply carried no pin id."},
        {"server error without text", 500, "oops", false, "The service did not accept the photo (HTTP 500)."},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        fnSetReply(test.m_nStatus, test.m_strReply);
        std::string strPinId;
        const CResult pinned = m_api.fnPostPin(body, strPinId);
        EXPECT_EQ(pinned.fnOk(), test.m_bPinned);
        EXPECT_EQ(pinned.m_eTransport, ETransportResult::Ok); // every reply was read
        EXPECT_EQ(pinned.m_nStatus, test.m_nStatus);
        EXPECT_EQ(pinned.m_strText, test.m_pReason);
        // The pin id is set only when the pin counts.
        EXPECT_EQ(strPinId, test.m_bPinned ? "123" : "");
    }

    // No reply: the reason is the transport's own text.
    m_config.m_strApiBase = "http://127.0.0.1:" + std::to_string(fnClosedPort());
    std::string strPinId;
    // With no reply the status stays 0 and the reason is the transport's own text.
    const CResult pinned = m_api.fnPostPin(body, strPinId);
    EXPECT_FALSE(pinned.fnOk());
    EXPECT_EQ(pinned.m_eTransport, ETransportResult::Refused);
    EXPECT_EQ(pinned.m_nStatus, 0);
    EXPECT_EQ(pinned.m_strText, "Could not connect to 127.0.0.1: connection refused.");
    EXPECT_TRUE(strPinId.empty());
}

} // namespace
