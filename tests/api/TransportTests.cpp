/*
 * Tests the HTTP transport end to end against local servers. CTransportTest starts a route server
 * whose handlers count requests, note each client port and keep the last body and headers. It then
 * drives one transport through GETs and POSTs, checking the result's status, transport code and
 * message against what the server recorded. Other tests cover streamed and base64 request bodies,
 * the body reader on its own, progress callbacks that nest or cancel, misbehaving servers, and how
 * time limits and environment settings are derived.
 */
#include "api/HttpTransport.h"
#include "io/BodyReader.h"
#include "rules/Encoding.h"
#include "rules/Scraping.h"
#include "tests/support/Environment.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/RouteServer.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A server whose routes record what arrived, and a transport pointed at it.
class CTransportTest : public ::testing::Test
{
protected:
    // Handlers run on the server's thread, so what they share with the test goes through m_mutex.
    // Every route calls fnSeen first, so m_nRequests counts each request that reached a handler.
    void SetUp() override
    {
        auto& server = m_server.fnServer();
        server.Get("/text", [this](const httplib::Request& req, httplib::Response& res) {
            fnSeen(req);
            res.set_content(m_strReply, "application/octet-stream");
        });
        server.Get("/limited", [this](const httplib::Request& req, httplib::Response& res) {
            fnSeen(req);
            std::lock_guard lock(m_mutex);
            m_headers = req.headers;
            // A 429 with Retry-After 7 lets a test see that delay carried into the result.
            res.status = 429;
            res.set_header("Retry-After", "7");
            res.set_content(R"({"code": 8, "message": "Slow down."})", "application/json");
        });
        server.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
            fnSeen(req);
            res.status = 404;
            res.set_content(R"({"message": "Board not found.", "id": ""})", "application/json");
        });
        server.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
            fnSeen(req);
            // 300 ms keeps the request running long enough for several progress calls.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content("late", "text/plain");
        });
        server.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            fnSeen(req);
            std::lock_guard lock(m_mutex);
            m_strBody = req.body;
            m_headers = req.headers;
            res.set_content(m_strReply, "application/octet-stream");
        });
        ASSERT_GT(m_server.fnStart(), 0);
    }

    // The number of distinct client ports in m_ports tells how many connections the requests used.
    void fnSeen(const httplib::Request& req)
    {
        std::lock_guard lock(m_mutex);
        ++m_nRequests;
        m_ports.insert(req.remote_port);
    }

    CRouteServer m_server;
    CHttpTransport m_http{fnShortLimits()};
    std::string m_strReply = "hello";
    std::mutex m_mutex;
    int m_nRequests = 0;
    std::set<int> m_ports;
    std::string m_strBody;
    httplib::Headers m_headers;
};

TEST_F(CTransportTest, GetReadsWholeBinaryBodyWithStatus)
{
    // 3 MiB plus 17 bytes is far more than one read, and it ends on a tail that is not a round
    // size.
    m_strReply = fnPatternBytes(3 * 1024 * 1024 + 17); // many chunks, zero bytes included
    std::string strText;
    const CResult got = m_http.fnHttpGet(m_server.fnUrl("/text"), strText);
    ASSERT_TRUE(got.fnOk()) << got.m_strText;
    EXPECT_EQ(strText, m_strReply);
    EXPECT_EQ(got.m_nStatus, 200);
    EXPECT_EQ(got.m_eTransport, ETransportResult::Ok);
    EXPECT_TRUE(got.m_strText.empty());
}

TEST_F(CTransportTest, ErrorStatusIsReadLikeAnyOtherReply)
{
    std::string strText;
    const CResult got = m_http.fnHttpGet(m_server.fnUrl("/missing"), strText);
    // fnOk only says the exchange completed. An HTTP error status such as 404 still counts as ok
    // and is read from m_nStatus.
    ASSERT_TRUE(got.fnOk()) << got.m_strText;
    EXPECT_EQ(got.m_nStatus, 404);
    EXPECT_EQ(fnFindField(strText, "\"message\": \""), "Board not found.");
    EXPECT_TRUE(got.m_strText.empty());
}

TEST_F(CTransportTest, PostReplyLongerThanOneChunkIsKeptWhole)
{
    m_strReply = "{\"pad\": \"" + std::string(5000, 'x') + "\", \"id\": \"42\"}";
    CRequestBody body;
    body.fnAppend("a=b");
    std::string strResponse;
    ASSERT_TRUE(m_http.fnHttpPost("", m_server.fnUrl("/echo"), strResponse, body).fnOk());
    EXPECT_EQ(strResponse, m_strReply);
    EXPECT_EQ(fnFindField(strResponse, "\"id\": \""), "42");
}

// Replies over the cap fail with a message; what fitted stays readable.
TEST_F(CTransportTest, RepliesOverTheCapFail)
{
    // GET and POST replies have separate caps, and the 100 KiB reply exceeds both.
    CTransportSettings settings = fnShortLimits();
    settings.m_nMaxGetReply = 8 * 1024;
    settings.m_nMaxPostReply = 4 * 1024;
    CHttpTransport http(settings);
    m_strReply = fnPatternBytes(100 * 1024);

    std::string strText;
    const CResult got = http.fnHttpGet(m_server.fnUrl("/text"), strText);
    EXPECT_FALSE(got.fnOk());
    EXPECT_EQ(got.m_eTransport, ETransportResult::TooLarge);
    EXPECT_EQ(got.m_strText, "The reply was larger than 8 KiB.");

    CRequestBody body;
    body.fnAppend("x");
    std::string strResponse;
    const CResult sent = http.fnHttpPost("", m_server.fnUrl("/echo"), strResponse, body);
    EXPECT_FALSE(sent.fnOk());
    EXPECT_EQ(sent.m_eTransport, ETransportResult::TooLarge);
    EXPECT_EQ(sent.m_strText, "The reply was larger than 4 KiB.");
    // The POST keeps exactly the first 4096 bytes of the reply.
    EXPECT_EQ(strResponse, m_strReply.substr(0, 4 * 1024));
}

TEST_F(CTransportTest, UnsplittableUrlSendsNothing)
{
    std::string strPort = std::to_string(m_server.fnPort());
    // Empty text, no scheme, an unsupported scheme, no host, a port above 65535 and a file URL
    // must all be rejected before any connection is made.
    const std::string urls[] = {"",
                                "not a url",
                                "127.0.0.1:" + strPort + "/text",
                                "ftp://127.0.0.1:" + strPort + "/",
                                "http://",
                                "http:///text",
                                "https://?x",
                                "http://127.0.0.1:99999/text",
                                "file:///etc/passwd"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        std::string strText = "untouched";
        const CResult got = m_http.fnHttpGet(url, strText);
        EXPECT_FALSE(got.fnOk());
        EXPECT_EQ(got.m_eTransport, ETransportResult::BadUrl);
        CRequestBody body;
        body.fnAppend("x");
        const CResult sent = m_http.fnHttpPost("", url, strText, body);
        EXPECT_FALSE(sent.fnOk());
        EXPECT_EQ(sent.m_eTransport, ETransportResult::BadUrl);
    }
    // Zero requests at the server shows that no URL got as far as sending.
    EXPECT_EQ(m_nRequests, 0);
}

TEST_F(CTransportTest, StreamedBodyArrivesAsTheSameBodyBuiltInMemory)
{
    CTempDir dir;
    // 700 KiB plus 3 bytes with seed 5, so this file's pattern differs from the other tests'
    // files.
    std::string strFileBytes = fnPatternBytes(700 * 1024 + 3, 5);
    std::string strPath = dir.fnWrite("photo.tif", strFileBytes);
    std::string strEmpty = dir.fnWrite("empty.png", "");

    CRequestBody streamed;
    streamed.fnAppend("--head\r\n");
    streamed.fnAppendFile(strPath, strFileBytes.size());
    // The explicit length 8 keeps the embedded NUL, where a plain literal would stop.
    streamed.fnAppend(std::string("\r\n\0mid\r\n", 8));
    // An empty file adds no bytes but must not break the stream.
    streamed.fnAppendFile(strEmpty, 0);
    streamed.fnAppendFile(strPath, strFileBytes.size());
    streamed.fnAppend("\r\n--tail--\r\n");
    // The expected total is 8 + 716803 + 8 + 0 + 716803 + 12 = 1433634 bytes.
    std::string strExpected =
        "--head\r\n" + strFileBytes + std::string("\r\n\0mid\r\n", 8) + strFileBytes + "\r\n--tail--\r\n";
    // Size and content are checked before sending, so a failure below points at the upload rather
    // than at how the body was built.
    ASSERT_EQ(streamed.fnSize(), strExpected.size());
    ASSERT_EQ(streamed.fnToString(), strExpected);

    // A stale Content-Length from the caller must not reach the wire; the caller's type must.
    std::string strHeaders = "Content-Length: 5\r\nContent-Type: application/x-corvalen-test; part=\"b\"\r\n";
    std::string strResponse;
    ASSERT_TRUE(m_http.fnHttpPost(strHeaders, m_server.fnUrl("/echo"), strResponse, streamed).fnOk());
    // EXPECT_TRUE over == keeps a mismatch from printing two 1.4 MB strings; only the sizes are
    // printed.
    EXPECT_TRUE(m_strBody == strExpected)
        << "body differs; sizes " << m_strBody.size() << " vs " << strExpected.size();
    // The caller's stale value of 5 is replaced by the real size, and only one Content-Length
    // header arrives.
    EXPECT_EQ(m_headers.count("Content-Length"), 1u);
    EXPECT_EQ(std::string(httplib::detail::get_header_value(m_headers, "Content-Length", 0, "")),
              std::to_string(strExpected.size()));
    EXPECT_EQ(m_headers.count("Content-Type"), 1u);
    EXPECT_EQ(std::string(httplib::detail::get_header_value(m_headers, "Content-Type", 0, "")),
              "application/x-corvalen-test; part=\"b\"");
    // No Expect header means the body went out without waiting for a 100 Continue reply.
    EXPECT_EQ(m_headers.count("Expect"), 0u);
    EXPECT_EQ(std::string(httplib::detail::get_header_value(m_headers, "User-Agent", 0, "")), "Corvalen");
}

// The file is opened once, when it joins the body: one put in its place later, even of the same
// size, is not what goes out.
TEST_F(CTransportTest, FileReplacedAtItsPathAfterOpeningIsNotSent)
{
    CTempDir dir;
    const std::string strPath = dir.fnWrite("scan.tif", "original-scan");
    CRequestBody body;
    // Both texts are 13 bytes, so the size check cannot tell the files apart; only content held
    // from the first open can.
    body.fnAppendFile(strPath, 13);
    const std::string strOther = dir.fnWrite("other.tif", "replaced-scan");
    // The rename puts a new file at the path, while a descriptor that is already open still reads
    // the old file's bytes.
    std::filesystem::rename(strOther, strPath);

    std::string strResponse;
    const CResult sent = m_http.fnHttpPost("", m_server.fnUrl("/echo"), strResponse, body);
    ASSERT_TRUE(sent.fnOk()) << sent.m_strText;
    EXPECT_EQ(m_strBody, "original-scan");
}

// A file sent as its base64 text: made while it goes out, in stretches, yet the same text as the
// whole file encoded at once, whatever the size around a stretch's end.
TEST_F(CTransportTest, FileSentAsBase64IsTheFileEncodedWhole)
{
    CTempDir dir;
    // The sizes cover every remainder modulo 3, including the neighbours 49151, 49152 and 49153,
    // plus large bodies. This exercises padding and the points where one stretch ends and the next
    // begins.
    for (const std::size_t size : {0, 1, 2, 3, 49151, 49152, 49153, 98306, 700 * 1024 + 2}) {
        SCOPED_TRACE(size);
        const std::string bytes = fnPatternBytes(size, 9);
        const std::string path = dir.fnWrite("scan.png", bytes);
        CRequestBody body;
        body.fnAppend("{\"data\": \"");
        body.fnAppendFileBase64(CBodyFile::fnOpen(path), size);
        body.fnAppend("\"}");
        const std::string expected = "{\"data\": \"" + fnBase64Encode(bytes) + "\"}";
        // Base64 makes 4 characters for every 3 bytes, rounded up, and the JSON around it adds 12.
        // Size 49151 gives 12 + 49153 / 3 * 4 = 12 + 65536 = 65548.
        EXPECT_EQ(body.fnSize(), 12 + (size + 2) / 3 * 4);
        std::string response;
        const CResult sent =
            m_http.fnHttpPost("Content-Type: application/json\r\n", m_server.fnUrl("/echo"), response, body);
        ASSERT_TRUE(sent.fnOk()) << sent.m_strText;
        ASSERT_EQ(sent.m_nStatus, 200);
        EXPECT_TRUE(m_strBody == expected) << "sizes " << m_strBody.size() << " vs " << expected.size();
    }
}

TEST(CBase64Test, EncodesTheRfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                           {"f", "Zg=="},
                                                           {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},
                                                           {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors)
        EXPECT_EQ(fnBase64Encode(plain), encoded) << plain;
    // The bytes FF FE 00 split into the 6-bit groups 63, 63, 56 and 0, which encode as //4A. This
    // covers high bytes and a zero byte.
    EXPECT_EQ(fnBase64Encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

// A GET carries the caller's header lines, and a reply's Retry-After reaches the result.
TEST_F(CTransportTest, GetSendsHeaderLinesAndKeepsRetryAfter)
{
    std::string text;
    const CResult result =
        m_http.fnHttpGet("Authorization: Bearer tok-1\r\n", m_server.fnUrl("/limited"), text);
    // A 429 still completes the exchange, so fnOk holds and the status carries the refusal.
    ASSERT_TRUE(result.fnOk()) << result.m_strText;
    EXPECT_EQ(result.m_nStatus, 429);
    EXPECT_EQ(result.m_nRetryAfterSeconds, 7);
    EXPECT_EQ(std::string(httplib::detail::get_header_value(m_headers, "Authorization", 0, "")),
              "Bearer tok-1");
    // -1 is the result when the reply has no Retry-After header.
    EXPECT_EQ(m_http.fnHttpGet(m_server.fnUrl("/text"), text).m_nRetryAfterSeconds, -1);
}

// A file that is not what the body lists fails before anything is sent, naming the file.
TEST_F(CTransportTest, FilePieceThatIsNotAsListedFailsBeforeSending)
{
    CTempDir dir;
    std::string strPath = dir.fnWrite("scan.tif", fnPatternBytes(1000));
    struct CCase
    {
        const char* m_pName;
        std::string m_strPath;
        std::uint64_t m_nListed;
    };
    // The cases are a 1000-byte file listed as 1200 or as 800 bytes, a missing file, and the
    // folder itself, which fnPath("") names.
    const CCase cases[] = {
        {"shorter than listed", strPath, 1200},
        {"longer than listed", strPath, 800},
        {"missing", dir.fnPath("gone.tif"), 10},
        {"a folder", dir.fnPath(""), 0},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_pName);
        CRequestBody body;
        body.fnAppend("head");
        body.fnAppendFile(test.m_strPath, test.m_nListed);
        std::string strResponse;
        const CResult sent = m_http.fnHttpPost("", m_server.fnUrl("/echo"), strResponse, body);
        EXPECT_FALSE(sent.fnOk());
        EXPECT_EQ(sent.m_eTransport, ETransportResult::Failed);
        EXPECT_NE(sent.m_strText.find(test.m_strPath), std::string::npos) << sent.m_strText;
    }
    // No case reached the server, because the checks run before the request is sent.
    EXPECT_EQ(m_nRequests, 0);
}

// The file changes while it is being sent: the transfer is aborted, never padded or cut.
TEST_F(CTransportTest, FileShrinkingDuringTheUploadAbortsIt)
{
    CTempDir dir;
    // A 256 MiB file keeps the upload running across many progress calls.
    std::uint64_t nSize = 256ull * 1024 * 1024;
    std::string strPath = dir.fnWriteSparse("big.tif", nSize);
    m_http.fnSetProgress([&](std::uint64_t sent, std::uint64_t) {
        // Once some bytes have gone out, the file is cut to one byte past that point. The size
        // check makes sure the cut happens only once.
        if (sent > 0 && std::filesystem::file_size(strPath) == nSize)
            std::filesystem::resize_file(strPath, sent + 1);
        return true;
    });
    CRequestBody body;
    body.fnAppendFile(strPath, nSize);
    std::string strResponse;
    const CResult sent = m_http.fnHttpPost("", m_server.fnUrl("/echo"), strResponse, body);
    EXPECT_FALSE(sent.fnOk());
    EXPECT_EQ(sent.m_eTransport, ETransportResult::Failed);
    EXPECT_NE(sent.m_strText.find(strPath + " ended after"), std::string::npos) << sent.m_strText;
    EXPECT_EQ(m_nRequests, 0); // the server never saw a complete request
}

// The reader on its own: growth and shrinkage after the check, and rewinding for a resend.
TEST(CBodyReaderTest, DetectsChangesAndRewinds)
{
    CTempDir dir;
    std::string strPath = dir.fnWrite("a.jpg", "0123456789");
    CRequestBody body;
    body.fnAppend("<");
    body.fnAppendFile(strPath, 10);
    body.fnAppend(">");

    // A 4-byte buffer forces many reads across the pieces. kAbort is kept apart from 0, which
    // means the end of the body.
    auto fnReadAll = [](CBodyReader& reader, std::string& out) {
        char buffer[4];
        for (;;) {
            size_t nGot = reader.fnRead(buffer, sizeof buffer);
            if (nGot == CBodyReader::kAbort)
                return false;
            if (nGot == 0)
                return true;
            out.append(buffer, nGot);
        }
    };
    {
        CBodyReader reader(body);
        std::string strOut;
        ASSERT_TRUE(fnReadAll(reader, strOut));
        EXPECT_EQ(strOut, "<0123456789>");
        // Seeking to offset 3 skips "<01", so the rest reads 23456789>. Offset 13 lies past the
        // 12-byte body and fails.
        ASSERT_TRUE(reader.fnSeek(3));
        strOut.clear();
        ASSERT_TRUE(fnReadAll(reader, strOut));
        EXPECT_EQ(strOut, "23456789>");
        EXPECT_FALSE(reader.fnSeek(13));
    }
    // The file changed after it joined the body: the read fails and says how.
    struct CChange
    {
        const char* m_pBytes;
        const char* m_pError;
        const char* m_pRead; // what was read before the failure; null: not looked at
    };
    const CChange changes[] = {
        {"0123456789AB", "longer than its listed 10 bytes", nullptr},
        {"01234", "ended after 5 of its 10 bytes", "<01234"}, // nothing was made up to fill the gap
    };
    for (const CChange& change : changes) {
        SCOPED_TRACE(change.m_pBytes);
        // The file is rewritten at its path, and a new reader over the same body is expected to
        // meet the new length.
        dir.fnWrite("a.jpg", change.m_pBytes);
        CBodyReader reader(body);
        std::string strOut;
        EXPECT_FALSE(fnReadAll(reader, strOut));
        EXPECT_NE(reader.fnError().find(change.m_pError), std::string::npos) << reader.fnError();
        // For the shrunk file, only the real bytes came out before the abort.
        if (change.m_pRead) {
            EXPECT_EQ(strOut, change.m_pRead);
        }
    }
}

TEST_F(CTransportTest, ProgressIsCalledWhileARequestRuns)
{
    int nCalls = 0;
    CResult nested;
    // The callback counts its calls and, on the first one, starts a second GET on the same
    // transport while the first is still in flight.
    m_http.fnSetProgress([&](std::uint64_t, std::uint64_t) {
        // The window's event loop may try another request from here: it must be turned away.
        if (++nCalls == 1) {
            std::string strOther;
            nested = m_http.fnHttpGet(m_server.fnUrl("/text"), strOther);
        }
        return true;
    });
    std::string strText;
    const CResult got = m_http.fnHttpGet(m_server.fnUrl("/slow"), strText);
    ASSERT_TRUE(got.fnOk()) << got.m_strText;
    EXPECT_EQ(strText, "late");
    EXPECT_EQ(got.m_eTransport, ETransportResult::Ok);
    EXPECT_TRUE(got.m_strText.empty());
    EXPECT_GE(nCalls, 2); // the reply takes 300 ms and the loop turns at least every 100 ms
    EXPECT_FALSE(nested.fnOk());
    EXPECT_EQ(nested.m_eTransport, ETransportResult::Failed);
    EXPECT_EQ(nested.m_strText, "Another request is still running; please wait for it.");
    // One request at the server shows the nested GET was turned away before it sent anything.
    EXPECT_EQ(m_nRequests, 1);
}

TEST_F(CTransportTest, ProgressReturningFalseCancels)
{
    CTempDir dir;
    // 1 GiB keeps the transfer far from finished when the callback first reports bytes sent.
    std::uint64_t nSize = 1024ull * 1024 * 1024;
    std::string strPath = dir.fnWriteSparse("huge.tif", nSize);
    std::uint64_t nLastTotal = 0;
    m_http.fnSetProgress([&](std::uint64_t sent, std::uint64_t total) {
        nLastTotal = total;
        return sent == 0; // stop as soon as the body starts moving
    });
    CRequestBody body;
    body.fnAppend("head");
    body.fnAppendFile(strPath, nSize);
    std::string strResponse;
    const CResult sent = m_http.fnHttpPost("", m_server.fnUrl("/echo"), strResponse, body);
    EXPECT_FALSE(sent.fnOk());
    EXPECT_EQ(sent.m_eTransport, ETransportResult::Cancelled); // which the window never shows
    // The reported total is the whole body: the file plus the 4 bytes of "head".
    EXPECT_EQ(nLastTotal, nSize + 4);
    EXPECT_EQ(m_nRequests, 0);

    // The transport stays usable after a cancelled transfer.
    m_http.fnSetProgress({});
    std::string strText;
    EXPECT_TRUE(m_http.fnHttpGet(m_server.fnUrl("/text"), strText).fnOk());
}

TEST_F(CTransportTest, RequestsOfARunShareOneConnection)
{
    std::string strText;
    CRequestBody body;
    body.fnAppend("a=1");
    ASSERT_TRUE(m_http.fnHttpGet(m_server.fnUrl("/text"), strText).fnOk());
    ASSERT_TRUE(m_http.fnHttpPost("", m_server.fnUrl("/echo"), strText, body).fnOk());
    ASSERT_TRUE(m_http.fnHttpGet(m_server.fnUrl("/missing"), strText).fnOk());
    EXPECT_EQ(m_nRequests, 3);
    EXPECT_EQ(m_ports.size(), 1u) << "each request opened a connection of its own";
}

TEST(CTransportFailureTest, RefusedConnectionFailsWithItsText)
{
    CHttpTransport http(fnShortLimits());
    std::string strText = "stale";
    // fnClosedPort gives a port with no listener, so the connection is refused. A status of 0
    // means no HTTP reply arrived.
    const CResult got = http.fnHttpGet("http://127.0.0.1:" + std::to_string(fnClosedPort()) + "/x", strText);
    EXPECT_FALSE(got.fnOk());
    EXPECT_EQ(got.m_eTransport, ETransportResult::Refused);
    EXPECT_EQ(got.m_nStatus, 0);
    EXPECT_EQ(got.m_strText, "Could not connect to 127.0.0.1: connection refused.");
}

// Servers that accept and then misbehave: each fails with its text, none hangs.
TEST(CTransportFailureTest, HostileServersFailWithAMessage)
{
    struct CCase
    {
        EFault m_eFault;
        ETransportResult m_eResult;
        const char* m_pText;
    };
    const CCase cases[] = {
        {EFault::StallBeforeReply, ETransportResult::TimedOut,
         "The server stopped responding (no data for 1 s)."},
        {EFault::Garbage, ETransportResult::Failed, "The connection to 127.0.0.1 failed"},
        {EFault::Close, ETransportResult::Failed, "The connection to 127.0.0.1 failed"},
    };
    for (const CCase& test : cases) {
        for (bool bPost : {false, true}) {
            SCOPED_TRACE(std::string(test.m_pText) + (bPost ? " (POST)" : " (GET)"));
            // A fresh server and transport for each fault and method keep one case's connection
            // from affecting the next.
            CFaultServer server({{"", test.m_eFault, 0, "", -1}});
            CHttpTransport http(fnShortLimits());
            std::string strUrl = server.fnUrl("/x");
            std::string strText;
            CRequestBody body;
            body.fnAppend("payload");
            const CResult result =
                bPost ? http.fnHttpPost("", strUrl, strText, body) : http.fnHttpGet(strUrl, strText);
            EXPECT_FALSE(result.fnOk());
            EXPECT_EQ(result.m_eTransport, test.m_eResult);
            // Only the start of the message is matched; text after it may vary.
            EXPECT_EQ(result.m_strText.rfind(test.m_pText, 0), 0u) << result.m_strText;
            // At least one accepted connection shows the client got as far as connecting before
            // the fault.
            EXPECT_GE(server.fnConnections(), 1);
        }
    }
}

// A server that drips its reply (never slow enough to count as stalled) is given up on once the
// request's time in all has run out: a request without a body after the fixed limit, one with a
// body after its size at the floor rate plus the stall limit.
TEST(CTransportFailureTest, DrippingServerIsGivenUpOnAtTheTimeLimit)
{
    CFaultServer server({{"", EFault::Drip, 200, std::string(600, 'x'), -1}});
    CTransportSettings settings = fnShortLimits();
    // A 2 s overall limit and a floor of 1000 bytes per second make both limits short enough to
    // reach in a test.
    settings.m_nRequestSeconds = 2;
    settings.m_nFloorBytesPerSecond = 1000;
    for (bool bPost : {false, true}) {
        SCOPED_TRACE(bPost ? "POST" : "GET");
        CHttpTransport http(settings);
        CRequestBody body;
        body.fnAppend(std::string(3000, 'b')); // 3 s at the floor rate, plus 1 s stalled: 4 s
        std::string text;
        const CResult result = bPost ? http.fnHttpPost("", server.fnUrl("/x"), text, body)
                                     : http.fnHttpGet(server.fnUrl("/x"), text);
        // Neither method may finish: the drip outlasts both limits but never pauses long enough to
        // count as a stall.
        EXPECT_EQ(result.m_eTransport, ETransportResult::TimedOut);
        const std::string limit = bPost ? "within 4 s" : "within 2 s";
        EXPECT_NE(result.m_strText.find("The server 127.0.0.1 did not finish the transfer " + limit),
                  std::string::npos)
            << result.m_strText;
        EXPECT_FALSE(text.empty()) << "the drip had begun";
    }
}

TEST(CTransportSettingsTest, TimeLimitGrowsWithTheBody)
{
    CTransportSettings settings;
    // These use the default settings. Small bodies get the fixed 120 s. For 27,000,000 bytes,
    // integer division gives 27000000 / 16384 = 1647, plus 60, so 1707 s.
    EXPECT_EQ(settings.fnTimeLimitSeconds(0), 120);
    EXPECT_EQ(settings.fnTimeLimitSeconds(1000), 120); // never below the fixed limit
    EXPECT_EQ(settings.fnTimeLimitSeconds(27'000'000), 27'000'000 / (16 * 1024) + 60);
}

TEST(CTransportSettingsTest, EnvironmentOverridesDefaults)
{
    // The CA variable holds for the whole test, while each inner block sets the stall variable for
    // just that block.
    CScopedEnv caFile("CORVALEN_CA_FILE", "/tmp/extra-ca.pem");
    {
        CScopedEnv stall("CORVALEN_STALL_SECONDS", "7");
        CTransportSettings settings = CTransportSettings::fnFromEnvironment();
        EXPECT_EQ(settings.m_strCaFile, "/tmp/extra-ca.pem");
        EXPECT_EQ(settings.m_nStallSeconds, 7);
    }
    {
        // A value that is not a number falls back to the default of 60.
        CScopedEnv stall("CORVALEN_STALL_SECONDS", "soon");
        EXPECT_EQ(CTransportSettings::fnFromEnvironment().m_nStallSeconds, 60);
    }
    // A null value is expected to remove the variable, which leaves the CA file setting empty.
    CScopedEnv noCaFile("CORVALEN_CA_FILE", nullptr);
    EXPECT_TRUE(CTransportSettings::fnFromEnvironment().m_strCaFile.empty());
}

} // namespace
