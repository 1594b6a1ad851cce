// The stand-in service over HTTP, as the program and its tests meet it.

#include "rules/Encoding.h"
#include "rules/FormData.h"
#include "rules/Registration.h"
#include "tests/service/RawSocket.h"
#include "tests/support/StandIn.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <random>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Every multipart body in this file uses this boundary, and fnRandomBytes copies its first 8
// characters into the image bytes.
const std::string kBoundary = "Corv4l3nB0undary";
// The Content-Type value sent with each multipart post. It is built from kBoundary so that the
// service splits bodies on the same delimiter the test writes.
const std::string kMultipart = fnMultipartContentType(kBoundary);

// Reads a string value from a JSON reply by pattern matching, not by parsing. It needs exactly one
// space after the colon and no quote inside the value. For {"id": "42"} and the key id it returns
// 42. When nothing matches it returns "<missing>", which tests compare against to show that a
// field is absent.
std::string fnField(const std::string& text, const std::string& key)
{
    std::smatch match;
    std::regex pattern("\"" + key + "\": \"([^\"]*)\"");
    return std::regex_search(text, match, pattern) ? match[1].str() : std::string("<missing>");
}

std::string fnPart(const std::string& name, const std::string& value)
{
    return fnFormFieldPart(kBoundary, name, value);
}

// A pin upload with the board, note and image parts in that order. The CRLF after the bytes ends
// the image content before the closing delimiter.
std::string fnPinBody(const std::string& board, const std::string& note, const std::string& fileName,
                      const std::string& bytes)
{
    return fnPart("board", board) + fnPart("note", note) +
           fnFilePartHeader(kBoundary, "image", fileName, "image/tiff") + bytes + "\r\n" +
           fnClosingDelimiter(kBoundary);
}

// The output is the same for a given seed, so a failing run can be repeated. Each byte is one
// generator draw cast to char. The insertion adds 12 bytes, so fnRandomBytes(100000, 3) returns
// 100012 bytes.
std::string fnRandomBytes(std::size_t nSize, unsigned nSeed)
{
    std::mt19937 random(nSeed);
    std::string bytes(nSize, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(random());
    // Bytes that look like a delimiter must not end the part.
    return bytes.replace(nSize / 2, 0, "\r\n--" + kBoundary.substr(0, 8));
}

// The bound of a wait for something the server does after the client has gone.
constexpr std::chrono::seconds kServerWait{5};

// Gives each test a freshly started service with two accounts and a client pointed at it. Both are
// rebuilt for every test.
class CServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CStandInOptions options;
        options.m_users = {"demo:demo-pass", "other:other-pass"};
        // This runs before the service starts, so subclasses can add arguments. The virtual call
        // works because SetUp runs on a fully built object.
        fnSetOptions(options);
        m_pStandIn = std::make_unique<CStandIn>(options);
        m_pClient = fnNewClient();
    }
    virtual void fnSetOptions(CStandInOptions&) {}

    // The timeouts put a limit on every call, so a service that hangs fails the test instead of
    // stalling it. Tests call this again after a restart.
    std::unique_ptr<httplib::Client> fnNewClient()
    {
        auto pClient = std::make_unique<httplib::Client>(m_pStandIn->fnBaseUrl());
        pClient->set_connection_timeout(5);
        pClient->set_read_timeout(10);
        pClient->set_write_timeout(10);
        return pClient;
    }

    // The default state is percent-encoded, so the sign-in page test can check that it is decoded
    // and then HTML-escaped in the form.
    std::string fnAuthorizeQuery(const std::string& redirect, const std::string& state = "s%20t%26u")
    {
        return "/oauth/?response_type=code&redirect_uri=" + redirect + "&client_id=" + kClientId +
               "&scope=" + kScope + "&state=" + state;
    }
    std::string fnRedirectUri() { return m_pStandIn->fnBaseUrl() + "/en/"; }

    // httplib form-encodes Params, so the redirect URI and the other fields go out encoded without
    // extra work.
    httplib::Result fnApprove(const std::string& user, const std::string& password,
                              const std::string& decision)
    {
        httplib::Params form = {{"response_type", "code"}, {"redirect_uri", fnRedirectUri()},
                                {"client_id", kClientId},  {"scope", kScope},
                                {"state", "xyz"},          {"username", user},
                                {"password", password},    {"decision", decision}};
        return m_pClient->Post("/oauth/", form);
    }

    // The code goes into the body unencoded. A code that still ends in "&state=xyz" therefore adds
    // a separate state field rather than making the code longer.
    httplib::Result fnExchange(const std::string& code, const std::string& secret = kClientSecret)
    {
        return m_pClient->Post("/v1/oauth/token",
                               std::string("grant_type=authorization_code&client_id=") + kClientId +
                                   "&client_secret=" + secret + "&code=" + code +
                                   "&redirect_uri=" + fnPercentEncode(fnRedirectUri()),
                               "application/x-www-form-urlencoded");
    }

    // The passwords match only the two users set up in SetUp; any other name is sent with
    // "other-pass".
    std::string fnToken(const std::string& user = "demo")
    {
        return m_pStandIn->fnObtainToken(user, user == "demo" ? "demo-pass" : "other-pass");
    }

    // The board name and description go as multipart parts, and the query asks for id, name and
    // url.
    httplib::Result fnCreateBoard(const std::string& token, const std::string& name)
    {
        return m_pClient->Post("/v1/boards/?access_token=" + token + "&fields=id,name,url",
                               fnPart("name", name) + fnPart("description", "created by X") +
                                   fnClosingDelimiter(kBoundary),
                               kMultipart);
    }

    httplib::Result fnPostPin(const std::string& token, const std::string& body)
    {
        return m_pClient->Post("/v1/pins/?access_token=" + token + "&fields=id,link,note,url", body,
                               kMultipart);
    }

    // A plain socket to the service, used where a request must be built by hand.
    int fnConnect() { return fnConnectRaw(*m_pStandIn); }

    // Sends the head and the first half of a pin upload and leaves it there.
    int fnStartUpload(const std::string& token, const std::string& body)
    {
        int nSock = fnConnect();
        // Content-Length announces the whole body but only half of it is sent. The service
        // therefore holds the upload open and waits for the rest.
        std::string head = "POST /v1/pins/?access_token=" + token +
                           " HTTP/1.1\r\nHost: x\r\nContent-Type: " + kMultipart +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        std::string half = head + body.substr(0, body.size() / 2);
        // MSG_NOSIGNAL turns a closed peer into a send error instead of a SIGPIPE that would end
        // the test process.
        EXPECT_EQ(::send(nSock, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
        return nSock;
    }

    // SetUp recreates this for each test. DataSurvivesARestartOnTheSamePort and
    // StartClearsWhatACrashLeftAndKeepsStoredImages stop and restart the same object.
    std::unique_ptr<CStandIn> m_pStandIn;
    std::unique_ptr<httplib::Client> m_pClient;
};

TEST_F(CServiceTest, SignInPageRefusesBadRequestsWithoutRedirecting)
{
    std::string good = fnRedirectUri();
    // Each bad query must get 400 with no Location header, so the sign-in page never redirects for
    // it.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strQuery;
    } cases[] = {
        {"wrong redirect", fnAuthorizeQuery("https://evil.example/en/")},
        {"wrong client", "/oauth/?response_type=code&redirect_uri=" + good + "&client_id=1&state=x"},
        {"token flow", "/oauth/?response_type=token&redirect_uri=" + good + "&client_id=" + kClientId},
        {"nothing", "/oauth/"},
    };
    for (const auto& c : cases) {
        auto result = m_pClient->Get(c.m_strQuery);
        ASSERT_TRUE(result) << c.m_pWhat;
        EXPECT_EQ(result->status, 400) << c.m_pWhat;
        EXPECT_FALSE(result->has_header("Location")) << c.m_pWhat;
    }
    // The valid redirect is sent with ':' and '/' percent-encoded. The page must still accept it
    // and carry the decoded state "s t&u", HTML-escaped, in a form field.
    auto page = m_pClient->Get(fnAuthorizeQuery(
        std::regex_replace(std::regex_replace(good, std::regex(":"), "%3A"), std::regex("/"), "%2F")));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("name=\"password\""), std::string::npos);
    EXPECT_NE(page->body.find("value=\"approve\""), std::string::npos);
    EXPECT_NE(page->body.find("value=\"deny\""), std::string::npos);
    EXPECT_NE(page->body.find("value=\"s t&amp;u\""), std::string::npos) << "the state rides along the form";
}

TEST_F(CServiceTest, ApproveDenyAndWrongPasswordEachEndAsTheyShould)
{
    auto approved = fnApprove("demo", "demo-pass", "approve");
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 302);
    // Dots in the redirect URI are escaped so that regex_match treats them literally. The code
    // must be lowercase hex, followed by the state the form sent.
    EXPECT_TRUE(std::regex_match(approved->get_header_value("Location"),
                                 std::regex(std::regex_replace(fnRedirectUri(), std::regex("\\."), "\\.") +
                                            "\\?code=[0-9a-f]+&state=xyz")))
        << approved->get_header_value("Location");

    // With deny, the password does not matter: "whatever" still gets the access_denied redirect.
    auto denied = fnApprove("demo", "whatever", "deny");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 302);
    EXPECT_EQ(denied->get_header_value("Location"), fnRedirectUri() + "?error=access_denied&state=xyz");

    // A wrong password gets 401 on the page itself, with no redirect.
    auto wrong = fnApprove("demo", "not-the-password", "approve");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_FALSE(wrong->has_header("Location"));
}

TEST_F(CServiceTest, CodeIsSingleUseAndTokenReplyHasTheRelyOnForm)
{
    // code keeps everything after "code=", so it ends in "&state=xyz". The wrong-secret call and
    // the reuse call strip that off.
    std::string location = fnApprove("demo", "demo-pass", "approve")->get_header_value("Location");
    std::string code = location.substr(location.find("code=") + 5);
    // The secret's first character is replaced by '0'. This refusal must not spend the code,
    // because the next exchange still has to succeed.
    auto wrongSecret = fnExchange(code.substr(0, code.find('&')), "0" + std::string(kClientSecret).substr(1));
    ASSERT_TRUE(wrongSecret);
    EXPECT_EQ(wrongSecret->status, 401);
    EXPECT_EQ(wrongSecret->body.find("access_token"), std::string::npos);

    // Everything after "code=" comes along, "&state=..." included, as the program copies it.
    auto first = fnExchange(code);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_TRUE(std::regex_match(
        first->body,
        std::regex(
            R"(\{"access_token": "[0-9a-f]{64}", "token_type": "bearer", "scope": "read_public,write_public"\})")))
        << first->body;
    // The same code was spent by the exchange above, so it gets 400 and no token.
    auto second = fnExchange(code.substr(0, code.find('&')));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 400);
    EXPECT_EQ(fnField(second->body, "access_token"), "<missing>");
}

TEST_F(CServiceTest, TokenIsAcceptedInQueryOrBearerHeaderOnly)
{
    std::string token = fnToken();
    auto byQuery =
        m_pClient->Get("/v1/me/?access_token=" + token + "&fields=first_name,id,last_name,url,username");
    ASSERT_TRUE(byQuery);
    EXPECT_EQ(byQuery->status, 200);
    EXPECT_TRUE(std::regex_match(
        byQuery->body,
        std::regex(
            R"(\{"data": \{"id": "\d+", "username": "demo", "first_name": "[^"]*", "last_name": "[^"]*", "url": "[^"]+"\}\})")))
        << byQuery->body;
    // The Bearer header must give the same reply as the query parameter, byte for byte.
    auto byHeader = m_pClient->Get("/v1/me/", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(byHeader);
    EXPECT_EQ(byHeader->body, byQuery->body);

    // An empty token, a short fixed one and the real token without its first character must each
    // get 401 and the same fixed failure body.
    for (const std::string& bad : std::vector<std::string>{"", "0000", token.substr(1)}) {
        auto refused = m_pClient->Get("/v1/me/?access_token=" + bad);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401);
        EXPECT_EQ(refused->body, R"({"status": "failure", "code": 3, "message": "Authorization failed."})");
    }
}

TEST_F(CServiceTest, BoardsAreCreatedOnceAndFoundBySlug)
{
    std::string token = fnToken();
    // Before the board is created, the lookup must be 404 and carry neither id nor name.
    auto missing =
        m_pClient->Get("/v1/boards/demo/brevan-quillo/?access_token=" + token + "&fields=id,name,url");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(fnField(missing->body, "id"), "<missing>") << "an error must not look like a board";
    EXPECT_EQ(fnField(missing->body, "name"), "<missing>");

    auto created = fnCreateBoard(token, "Brevan Quillo");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    std::string id = fnField(created->body, "id");
    EXPECT_TRUE(std::regex_match(id, std::regex("\\d+")));
    // The board URL is the account name followed by the slug of the board name: "Brevan Quillo"
    // becomes brevan-quillo.
    EXPECT_EQ(fnField(created->body, "url"), m_pStandIn->fnBaseUrl() + "/demo/brevan-quillo/");

    auto found =
        m_pClient->Get("/v1/boards/demo/brevan-quillo/?access_token=" + token + "&fields=id,name,url");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(fnField(found->body, "id"), id);
    EXPECT_EQ(fnField(found->body, "name"), "Brevan Quillo");

    // "brevan quillo" differs only in case, so it has the same slug as the existing board and must
    // be refused with 409 and no id.
    auto again = fnCreateBoard(token, "brevan quillo");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(fnField(again->body, "id"), "<missing>");

    // The same name is free for another account.
    auto other = fnCreateBoard(fnToken("other"), "Brevan Quillo");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 201);

    // There is one board per account, and the test expects the demo account's board first, with
    // the description from fnCreateBoard.
    auto boards = m_pStandIn->fnBoards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].m_strSlug, "brevan-quillo");
    EXPECT_EQ(boards[0].m_strDescription, "created by X");
}

TEST_F(CServiceTest, PinBytesAreStoredExactlyAsSent)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    // 3 << 20 is 3145728 bytes, and the inserted run brings the image to 3145740 bytes.
    std::string bytes = fnRandomBytes(3 << 20, 7);
    // The file name is stored as it came, escapes and all.
    const std::string fileName = "C:\\Scans\\100%25 roll%221%22%0D%0A.tif";
    auto result =
        fnPostPin(token, fnPinBody("demo/brevan-quillo", "created by Acme Scan 9000", fileName, bytes));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 201) << result->body;
    EXPECT_EQ(fnField(result->body, "note"), "created by Acme Scan 9000");

    // The stored record must carry the reply's id, the unchanged file name and the content type.
    // Its size and SHA-256 must equal those of the sent bytes, both as recorded and as read back
    // from the file.
    auto pins = m_pStandIn->fnPins();
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].m_strId, fnField(result->body, "id"));
    EXPECT_EQ(pins[0].m_strFileName, fileName);
    EXPECT_EQ(pins[0].m_strContentType, "image/tiff");
    EXPECT_EQ(pins[0].m_nSize, bytes.size());
    EXPECT_EQ(pins[0].m_strSha256, fnSha256Hex(bytes));
    EXPECT_EQ(fnSha256File(pins[0].m_strImagePath), fnSha256Hex(bytes));

    // The board page shows the pin, and the image is served back unchanged.
    auto page = m_pClient->Get("/demo/brevan-quillo/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("created by Acme Scan 9000"), std::string::npos);
    EXPECT_NE(page->body.find("/images/" + pins[0].m_strSha256), std::string::npos);
    // The image is served under its SHA-256 hex. Comparing with == inside EXPECT_TRUE keeps a
    // mismatch from printing both multi-megabyte strings.
    auto image = m_pClient->Get("/images/" + pins[0].m_strSha256);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->body.size(), bytes.size());
    EXPECT_TRUE(image->body == bytes);
}

TEST_F(CServiceTest, RefusedPinsLeaveNothingBehind)
{
    std::string token = fnToken();
    std::string otherToken = fnToken("other");
    fnCreateBoard(token, "Brevan Quillo");
    // After the insertion these are 100012 bytes.
    std::string bytes = fnRandomBytes(100000, 3);
    std::string good = fnPinBody("demo/brevan-quillo", "n", "a.tif", bytes);
    // Each case expects its own status: 401 for a bad token, 403 for another user's board, 404 for
    // an unknown board, and 400 for a body cut 10 bytes short, a missing note, a missing image or
    // a form-encoded body.
    struct CCase
    {
        const char* m_pWhat;
        std::string m_strToken, m_strBody;
        int m_nStatus;
    } cases[] = {
        {"bad token", "nope", good, 401},
        {"another user's board", otherToken, good, 403},
        {"no such board", token, fnPinBody("demo/no-such", "n", "a.tif", bytes), 404},
        {"truncated", token, good.substr(0, good.size() - 10), 400},
        {"missing note", token,
         fnPart("board", "demo/brevan-quillo") + fnFilePartHeader(kBoundary, "image", "a", "image/tiff") +
             "xx\r\n" + fnClosingDelimiter(kBoundary),
         400},
        {"missing image", token,
         fnPart("board", "demo/brevan-quillo") + fnPart("note", "n") + fnClosingDelimiter(kBoundary), 400},
        {"not multipart", token, "board=demo/brevan-quillo", 400},
    };
    for (const auto& c : cases) {
        // A body that starts with "board=" is posted form-encoded; every other body goes as
        // multipart through fnPostPin.
        auto result = c.m_strBody.rfind("board=", 0) == 0
                          ? m_pClient->Post("/v1/pins/?access_token=" + c.m_strToken, c.m_strBody,
                                            "application/x-www-form-urlencoded")
                          : fnPostPin(c.m_strToken, c.m_strBody);
        ASSERT_TRUE(result) << c.m_pWhat;
        EXPECT_EQ(result->status, c.m_nStatus) << c.m_pWhat << ": " << result->body;
        EXPECT_EQ(fnField(result->body, "id"), "<missing>") << c.m_pWhat;
    }
    // No pin may exist. The image files are polled for up to kServerWait because their removal may
    // trail the reply.
    EXPECT_TRUE(m_pStandIn->fnPins().empty());
    EXPECT_TRUE(fnWaitUntil([&] { return m_pStandIn->fnImageFiles().empty(); }, kServerWait));
    // The connection survives or is renewed: the server still serves.
    auto after = fnPostPin(token, good);
    ASSERT_TRUE(after);
    // The good body must then succeed, so the refusals left the service able to serve.
    EXPECT_EQ(after->status, 201);
}

TEST_F(CServiceTest, DisconnectedUploadLeavesNoPinAndNoFile)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    // The image is 4 MiB plus 12 bytes and only half the body is sent, so the upload cannot
    // finish.
    int nSock =
        fnStartUpload(token, fnPinBody("demo/brevan-quillo", "n", "a.tif", fnRandomBytes(4 << 20, 5)));
    // The server has started the image file before the client goes away.
    EXPECT_TRUE(fnWaitUntil([&] { return !m_pStandIn->fnImageFiles().empty(); }, kServerWait));
    ::close(nSock);

    // After the close, the partial file must be gone within kServerWait and no pin recorded. A
    // later small upload must still get 201.
    EXPECT_TRUE(fnWaitUntil([&] { return m_pStandIn->fnImageFiles().empty(); }, kServerWait));
    EXPECT_TRUE(m_pStandIn->fnPins().empty());
    auto after = fnPostPin(token, fnPinBody("demo/brevan-quillo", "n", "b.tif", "small"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 201);
}

TEST_F(CServiceTest, DataSurvivesARestartOnTheSamePort)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    ASSERT_EQ(fnPostPin(token, fnPinBody("demo/brevan-quillo", "kept", "k.tif", "pixels"))->status, 201);
    std::string baseUrl = m_pStandIn->fnBaseUrl();
    // The same object is killed and started again, and its base URL must not change, so the token
    // and the board URL stay valid.
    m_pStandIn->fnKill();
    m_pStandIn->fnStart();
    EXPECT_EQ(m_pStandIn->fnBaseUrl(), baseUrl);
    // A new client is made for the restarted service.
    m_pClient = fnNewClient();
    auto found = m_pClient->Get("/v1/boards/demo/brevan-quillo/?access_token=" + token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200) << "the token too outlives the restart";
    auto pins = m_pStandIn->fnPins();
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].m_strNote, "kept");
    // The kept image is checked by hashing its file after the restart.
    EXPECT_EQ(fnSha256File(pins[0].m_strImagePath), fnSha256Hex("pixels"));
}

// A crash mid-upload leaves a temporary file; a crash between placing an image and committing
// its pin leaves an image no pin names. A start clears both and keeps every stored image.
TEST_F(CServiceTest, StartClearsWhatACrashLeftAndKeepsStoredImages)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    ASSERT_EQ(fnPostPin(token, fnPinBody("demo/brevan-quillo", "kept", "k.tif", "pixels"))->status, 201);
    // A second upload is left half sent, so its file sits beside the stored image.
    int nSock =
        fnStartUpload(token, fnPinBody("demo/brevan-quillo", "n", "a.tif", fnRandomBytes(4 << 20, 9)));
    // Two files are expected here: the stored "pixels" image and the started upload.
    EXPECT_TRUE(fnWaitUntil([&] { return m_pStandIn->fnImageFiles().size() == 2; }, kServerWait))
        << "the upload's file is started";
    m_pStandIn->fnKill();
    ::close(nSock);
    // The orphan is named by the hash of content it does not hold, as a cut-short write could
    // leave it. With it there are three image files.
    std::string orphan = fnSha256Hex("a whole image");
    {
        std::ofstream file(m_pStandIn->fnWorkDir() + "/images/" + orphan, std::ios::binary);
        file << "a who"; // cut short, as a power cut may leave it
    }
    ASSERT_EQ(m_pStandIn->fnImageFiles().size(), 3u);

    m_pStandIn->fnStart();
    // Only the image that a pin names survives; the upload's file and the orphan are removed.
    EXPECT_EQ(m_pStandIn->fnImageFiles(), std::vector<std::string>{fnSha256Hex("pixels")});
    auto pins = m_pStandIn->fnPins();
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].m_strNote, "kept");
    m_pClient = fnNewClient();
    auto image = m_pClient->Get("/images/" + pins[0].m_strSha256);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->body, "pixels");
}

TEST_F(CServiceTest, ConcurrentUploadsAreAllStoredIntact)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    constexpr int kClients = 4;
    std::vector<std::string> images;
    // The sizes differ by 1000 bytes and the seeds differ, so each client sends a different image.
    for (int i = 0; i < kClients; ++i)
        images.push_back(fnRandomBytes((1 << 20) + i * 1000, 100 + i));
    std::vector<int> statuses(kClients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            auto pClient = fnNewClient();
            auto result = pClient->Post(
                "/v1/pins/?access_token=" + token,
                fnPinBody("demo/brevan-quillo", "n" + std::to_string(i), "f.tif", images[i]), kMultipart);
            statuses[i] = result ? result->status : -1;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(statuses, std::vector<int>(kClients, 201));
    // The "note:hash" strings pair each note with the hash of its stored file. Equal sets show
    // that no image was swapped or cut.
    std::set<std::string> stored, sent;
    for (const auto& pin : m_pStandIn->fnPins())
        stored.insert(pin.m_strNote + ":" + fnSha256File(pin.m_strImagePath));
    for (int i = 0; i < kClients; ++i)
        sent.insert("n" + std::to_string(i) + ":" + fnSha256Hex(images[i]));
    EXPECT_EQ(stored, sent);
}

TEST_F(CServiceTest, OneConnectionCarriesManyRequestsAndTheLogHoldsNoSecrets)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    m_pClient->set_keep_alive(true);
    // A pin is posted when i % 3 == 0, that is at i = 0, 3, ..., 27. That gives 10 posts and 20
    // GETs on the one keep-alive client.
    for (int i = 0; i < 30; ++i) {
        auto result = i % 3 ? m_pClient->Get("/v1/me/?access_token=" + token)
                            : fnPostPin(token, fnPinBody("demo/brevan-quillo", "n", "a.tif",
                                                         "bytes" + std::to_string(i)));
        ASSERT_TRUE(result);
        ASSERT_LT(result->status, 300);
    }
    std::string log = m_pStandIn->fnRequestLog();
    // Neither the token nor a password may appear anywhere in the request log.
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("demo-pass"), std::string::npos);
    // Each log line holds the start and end times with six decimals, the peer port, the method,
    // the path, the status and in, the request byte count.
    std::regex line(
        R"(start=(\d+\.\d{6}) end=(\d+\.\d{6}) peer=127\.0\.0\.1:(\d+) (GET|POST) (\S+) status=(\d+) in=(\d+))");
    std::set<std::string> ports;
    int nPins = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        EXPECT_LE(std::stod((*it)[1]), std::stod((*it)[2]));
        // The board was created before keep-alive was switched on, under /v1/boards/, so it is
        // left out of the port count.
        if ((*it)[5] == "/v1/pins/" || (*it)[5] == "/v1/me/")
            ports.insert((*it)[3]);
        if ((*it)[5] == "/v1/pins/") {
            ++nPins;
            EXPECT_GT(std::stoi((*it)[7]), 0) << "request bytes are counted";
        }
    }
    EXPECT_EQ(nPins, 10);
    // A single port means that all 30 requests arrived on one connection.
    EXPECT_EQ(ports.size(), 1u) << log;
}

class CSmallLimitTest : public CServiceTest
{
    // 50000 is below the 60000-byte image that the test below sends.
    void fnSetOptions(CStandInOptions& options) override { options.m_extraArgs = {"--max-upload", "50000"}; }
};

class CShortCodeTest : public CServiceTest
{
    // With a lifetime of 0, the test below expects the code to be refused when it is exchanged.
    void fnSetOptions(CStandInOptions& options) override { options.m_extraArgs = {"--code-lifetime", "0"}; }
};

TEST_F(CSmallLimitTest, OversizedBodyIsRefusedAndNothingStored)
{
    std::string token = fnToken();
    fnCreateBoard(token, "Brevan Quillo");
    auto result = fnPostPin(token, fnPinBody("demo/brevan-quillo", "n", "big.tif", std::string(60000, 'x')));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 413);
    EXPECT_TRUE(m_pStandIn->fnPins().empty());
    EXPECT_TRUE(m_pStandIn->fnImageFiles().empty());
}

TEST_F(CShortCodeTest, ExpiredCodeIsRefused)
{
    std::string location = fnApprove("demo", "demo-pass", "approve")->get_header_value("Location");
    std::string code = location.substr(location.find("code=") + 5, 40);
    auto result = fnExchange(code);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(fnField(result->body, "access_token"), "<missing>");
}

struct CCodeCase
{
    const char* m_pName;
    std::vector<std::string> m_args;
    std::vector<std::string> m_mustHold; // pieces every code holds; empty: only alphabet characters
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const CCodeCase& codeCase, std::ostream* pOut)
{
    *pOut << codeCase.m_pName;
}

// The case's arguments go to the service, so each instance runs with its own form of code.
class CCodeTest : public CServiceTest, public ::testing::WithParamInterface<CCodeCase>
{
    void fnSetOptions(CStandInOptions& options) override { options.m_extraArgs = GetParam().m_args; }
};

// Codes holding characters that mean something in a URL or a form: the redirect carries them
// percent-encoded, and the token request must bring back exactly the code, decoded once.
TEST_P(CCodeTest, TravelsEncodedAndOnlyTheCodeDecodedOnceIsTaken)
{
    // Over a plain socket: httplib's client would hand the Location header over decoded.
    std::string form = "response_type=code&redirect_uri=" + fnPercentEncode(fnRedirectUri()) +
                       "&client_id=" + kClientId +
                       "&scope=read_public&state=xyz&username=demo&password=demo-pass&decision=approve";
    int nSock = fnConnect();
    // Connection: close means the reply ends with the connection closing, so the recv loop below
    // stops at end of file.
    std::string request = "POST /oauth/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form;
    ASSERT_EQ(::send(nSock, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    ssize_t nRead;
    // The receive timeout limits each recv to 10 s in case the connection stays open.
    timeval timeout{10, 0};
    ::setsockopt(nSock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    while ((nRead = ::recv(nSock, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(nRead));
    ::close(nSock);
    std::smatch match;
    // Captures the code from the Location header, up to "&state=xyz".
    ASSERT_TRUE(
        std::regex_search(reply, match, std::regex("\r\nLocation: [^\r]*\\?code=([^&#\r]*)&state=xyz\r\n")))
        << reply;
    std::string sent = match[1];
    // The code as sent may hold only unreserved characters and uppercase %XX escapes.
    EXPECT_TRUE(std::regex_match(sent, std::regex("([A-Za-z0-9._~-]|%[0-9A-F]{2})+"))) << sent;
    // The code proper, after exactly one decode.
    std::string code = fnPercentDecode(sent, false);
    for (const auto& piece : GetParam().m_mustHold)
        EXPECT_NE(code.find(piece), std::string::npos) << piece << " in " << code;
    // With no required pieces, the decoded code must be 40 characters, each from the alphabet
    // given to the service.
    if (GetParam().m_mustHold.empty()) {
        EXPECT_TRUE(std::regex_match(code, std::regex("([/+=%& ]|\xC3\xA9){40}"))) << code;
    }

    // Posts a token request with formValue as the code field, exactly as given, and returns the
    // status, or -1 if the request failed. No redirect_uri is sent. The first call encodes sent
    // once more, so one decode on the service's side leaves the still-encoded text and not the
    // code.
    auto fnExchangeForm = [&](const std::string& formValue) {
        auto result = m_pClient->Post("/v1/oauth/token",
                                      std::string("grant_type=authorization_code&client_id=") + kClientId +
                                          "&client_secret=" + kClientSecret + "&code=" + formValue,
                                      "application/x-www-form-urlencoded");
        return result ? result->status : -1;
    };
    // The wrong forms come first: a code is spent only when it matches.
    EXPECT_EQ(fnExchangeForm(fnPercentEncode(sent)), 400) << "never decoded";
    // Sent raw, '+' would be read as a space and '&' would end the field, so the service would see
    // a different code.
    if (code.find_first_of("+&") != std::string::npos) {
        EXPECT_EQ(fnExchangeForm(code), 400) << "not form-encoded";
    }
    // Only when a second decode changes the code is there a distinct twice-decoded form to try.
    if (fnPercentDecode(code, false) != code) {
        EXPECT_EQ(fnExchangeForm(fnPercentEncode(fnPercentDecode(code, false))), 400) << "decoded twice";
    }
    // Encoded exactly once, the code decodes back to itself and must be accepted. This comes last
    // because a successful exchange spends the code.
    EXPECT_EQ(fnExchangeForm(fnPercentEncode(code)), 200);
    // The test support's sign-in copes with such codes too.
    EXPECT_FALSE(fnToken().empty());
}

// The ReservedStyle case must produce codes that hold each listed piece. The Alphabet case lists
// none and is checked against its alphabet instead. Test names come from m_pName.
INSTANTIATE_TEST_SUITE_P(Codes, CCodeTest,
                         ::testing::Values(CCodeCase{"ReservedStyle",
                                                     {"--code-style", "reserved"},
                                                     {"/", "+", "=", "%", "&", " ", "\xC3\xA9", "#", "?",
                                                      "%2F"}},
                                           CCodeCase{"Alphabet", {"--code-alphabet", "/+=%& \xC3\xA9"}, {}}),
                         [](const auto& info) { return std::string(info.param.m_pName); });

TEST(ServiceTls, ServesHttpsWithTheTestCertificateAndAutoApproves)
{
    CStandInOptions options;
    options.m_bTls = true;
    options.m_strAutoApprove = "demo";
    CStandIn standIn(options);
    // With TLS on, the service is served over https on the loopback address.
    ASSERT_EQ(standIn.fnBaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    httplib::Client client(standIn.fnBaseUrl());
    // The client verifies the server certificate against the service's CA file. With auto-approve
    // set for demo, the GET alone must redirect with a code.
    client.set_ca_cert_path(standIn.fnCaFile());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto result = client.Get("/oauth/?response_type=code&redirect_uri=" + standIn.fnBaseUrl() +
                             "/en/&client_id=" + kClientId + "&scope=" + kScope + "&state=q");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 302);
    EXPECT_NE(result->get_header_value("Location").find("code="), std::string::npos);
    // fnObtainToken must also work over TLS.
    EXPECT_FALSE(standIn.fnObtainToken("demo", "demo-pass").empty());
}

TEST(ServiceTls, WrongHostCertificateFailsVerification)
{
    CStandInOptions options;
    options.m_bTls = true;
    options.m_bWrongHostCert = true;
    CStandIn standIn(options);
    httplib::Client client(standIn.fnBaseUrl());
    client.set_ca_cert_path(standIn.fnCaFile());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    // The certificate fails verification, so the request yields no result.
    auto result = client.Get("/en/");
    EXPECT_FALSE(result);
}
} // namespace
