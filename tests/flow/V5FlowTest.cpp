// The run on the service's v5 API: the v5 dialect driven by the controller against the stand-in's
// v5 routes, and the settings that choose it.

#include "api/PinterestApiV5.h"
#include "rules/Registration.h"
#include "tests/support/Environment.h"
#include "tests/support/FlowTestSupport.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <vips/vips.h>

namespace {
namespace fs = std::filesystem;

const std::string kClient = "4471902";
const std::string kSecret = "v5-secret-for-tests";

// A v5 run against a stand-in that knows our app.
class CV5Flow : public testing::Test
{
protected:
    explicit CV5Flow(std::vector<std::string> extraArgs = {})
        : m_standIn(CStandInOptions{.m_strAutoApprove = "demo", .m_extraArgs = fnArgs(std::move(extraArgs))})
    {
        m_config.m_eApi = EServiceApi::V5;
        m_config.m_strClientId = kClient;
        m_config.m_strClientSecret = kSecret;
        m_config.m_strApiBase = m_config.m_strWebBase = m_standIn.fnBaseUrl();
        m_config.m_strRedirectUri = m_standIn.fnBaseUrl() + "/en/";
        m_state.m_strNote = kScannerNote;
    }

    CServiceHooks fnHooks()
    {
        return {.m_fnWait =
                    [this](long seconds, const std::string& why) {
                        m_waits.push_back(seconds);
                        EXPECT_NE(why.find("too many requests"), std::string::npos) << why;
                        return true; // the test does not sleep through the pause
                    },
                .m_fnPump = [this] { return !m_pump || m_pump(); },
                .m_fnLog = {}};
    }

    static std::vector<std::string> fnArgs(std::vector<std::string> extra)
    {
        // Our v5 app, and the v1 one the test's own sign-in uses.
        extra.insert(extra.begin(), {"--client", kClient + ":" + kSecret, "--client",
                                     std::string(kClientId) + ":" + kClientSecret});
        return extra;
    }

    // Signs in through the stand-in's approving page and runs the Share it queues.
    void fnSignInAndShare(CShareController& controller)
    {
        fnSignIn(controller);
        m_view.fnRunPosted();
    }

    // Signs in; the Share it queues waits in the view's queue.
    void fnSignIn(CShareController& controller)
    {
        const std::string url = controller.fnAuthorizationUrl();
        httplib::Client client(m_standIn.fnBaseUrl());
        const auto reply = client.Get(url.substr(m_standIn.fnBaseUrl().size()).c_str());
        ASSERT_TRUE(reply && reply->status == 302) << (reply ? reply->body : "no reply");
        controller.fnOnPageLoaded(reply->get_header_value("Location"));
    }

    // A file whose first bytes are an image's of the given kind.
    std::string fnImage(const std::string& name, const std::string& head, std::size_t size, unsigned seed)
    {
        std::string bytes = fnRandomBytes(size, seed);
        bytes.replace(0, head.size(), head);
        return m_files.fnWrite(name, bytes);
    }

    CStandIn m_standIn;
    CTempDir m_files{"corvalen-v5"};
    CShareState m_state;
    CServiceConfig m_config;
    CHttpTransport m_http;
    std::function<bool()> m_pump; // while a photo is converted
    CPinterestApiV5 m_api{m_state, m_http, m_config, fnHooks()};
    CRecordingShareView m_view;
    std::vector<long> m_waits;
};

const std::string kJpeg("\xFF\xD8\xFF\xE0", 4);
const std::string kPng("\x89PNG\r\n\x1A\n", 8);

TEST_F(CV5Flow, SignsInCreatesTheBoardAndSendsJpegAndPngByteForByte)
{
    const std::vector<std::string> photos = {fnImage("a.jpg", kJpeg, 300000, 1),
                                             fnImage("b.png", kPng, 200001, 2)};
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos(photos));
    fnSignInAndShare(controller);

    ASSERT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
    EXPECT_EQ(m_state.m_strUserName, "demo");
    ASSERT_EQ(m_standIn.fnBoards().size(), 1u);
    EXPECT_EQ(m_standIn.fnBoards()[0].m_strName, "Brevan Quillo");
    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    ASSERT_EQ(pins.size(), 2u);
    for (std::size_t i = 0; i < pins.size(); ++i) {
        EXPECT_EQ(pins[i].m_strSha256, fnSha256File(photos[i]));
        EXPECT_EQ(pins[i].m_strNote, kScannerNote);
    }
    EXPECT_EQ(pins[0].m_strContentType, "image/jpeg");
    EXPECT_EQ(pins[1].m_strContentType, "image/png");
    EXPECT_EQ(m_view.m_openedUrls, std::vector<std::string>{m_standIn.fnBaseUrl() + "/demo/brevan-quillo/"});
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

// The board is found wherever it stands in the listing, here on its third page; no second one is
// made.
TEST_F(CV5Flow, BoardOnTheThirdPageIsFoundNotMadeAgain)
{
    CShareController controller(m_state, m_api, m_view,
                                CPhotoSource::fnPhotos({fnImage("a.jpg", kJpeg, 1000, 3)}));
    fnSignIn(controller);
    ASSERT_FALSE(m_state.m_strAccessToken.empty());
    httplib::Client client(m_standIn.fnBaseUrl());
    const httplib::Headers bearer = {{"Authorization", "Bearer " + m_state.m_strAccessToken}};
    for (int i = 0; i < 501; ++i) {
        const std::string name = i == 500 ? "Brevan Quillo" : "Other board " + std::to_string(i);
        const auto made =
            client.Post("/v5/boards", bearer, "{\"name\": \"" + name + "\"}", "application/json");
        ASSERT_TRUE(made && made->status == 201) << i << " " << (made ? made->body : "no reply");
    }
    m_view.fnRunPosted();
    ASSERT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
    EXPECT_EQ(m_standIn.fnBoards().size(), 501u);
    ASSERT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_EQ(m_standIn.fnPins()[0].m_strBoardSlug, "brevan-quillo");
}

class CV5RateLimitedFlow : public CV5Flow
{
protected:
    CV5RateLimitedFlow() : CV5Flow({"--rate-limit", "2"}) {}
};

TEST_F(CV5RateLimitedFlow, TooManyRequestsTwiceThenThePinIsTaken)
{
    const std::string photo = fnImage("a.jpg", kJpeg, 5000, 4);
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos({photo}));
    fnSignInAndShare(controller);
    ASSERT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
    EXPECT_EQ(m_waits, (std::vector<long>{1, 1})); // as the replies' Retry-After asked
    ASSERT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_EQ(m_standIn.fnPins()[0].m_strSha256, fnSha256File(photo));
}

// A scan v5 cannot take as it is (a 16-bit TIFF larger than the longest side allowed) is converted
// on the way and arrives as a JPEG of the right size; the JPEG beside it goes byte for byte.
TEST_F(CV5Flow, ScanIsConvertedToJpegAndTheRestSentAsTheyAre)
{
    ASSERT_EQ(vips_init("corvalen-tests"), 0);
    VipsImage* noise = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, 5000, 2500, "mean", 30000.0, "sigma", 8000.0, nullptr), 0);
    VipsImage* scan = nullptr;
    ASSERT_EQ(vips_cast(noise, &scan, VIPS_FORMAT_USHORT, nullptr), 0) << vips_error_buffer();
    g_object_unref(noise);
    const std::string tiff = m_files.fnPath("scan.tif");
    const int saved = vips_tiffsave(scan, tiff.c_str(), nullptr);
    g_object_unref(scan);
    ASSERT_EQ(saved, 0) << vips_error_buffer();
    const std::string jpeg = fnImage("a.jpg", kJpeg, 3000, 6);
    int pumped = 0;
    m_pump = [&] {
        return ++pumped > 0;
    };

    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos({tiff, jpeg}));
    fnSignInAndShare(controller);
    ASSERT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
    EXPECT_GE(pumped, 1);
    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0].m_strContentType, "image/jpeg");
    EXPECT_LE(pins[0].m_nSize, CPinterestApiV5::kMaxImageBytes);
    VipsImage* arrived = vips_image_new_from_file(pins[0].m_strImagePath.c_str(), nullptr);
    ASSERT_NE(arrived, nullptr) << vips_error_buffer();
    const char* loader = nullptr;
    EXPECT_EQ(vips_image_get_string(arrived, "vips-loader", &loader), 0);
    EXPECT_STREQ(loader, "jpegload");
    EXPECT_EQ(vips_image_get_width(arrived), 4096);
    EXPECT_EQ(vips_image_get_height(arrived), 2048);
    double average = 0;
    EXPECT_EQ(vips_avg(arrived, &average, nullptr), 0) << vips_error_buffer(); // decodes it whole
    g_object_unref(arrived);
    EXPECT_EQ(pins[1].m_strSha256, fnSha256File(jpeg));
}

// What cannot be decoded is listed with the reason, and the rest still goes.
TEST_F(CV5Flow, UndecodableScanIsListedWithTheReasonAndTheRestSent)
{
    const std::string tiff = fnImage("scan.tif", std::string("II*\0", 4), 3000, 5);
    const std::string jpeg = fnImage("a.jpg", kJpeg, 3000, 6);
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos({tiff, jpeg}));
    fnSignInAndShare(controller);
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find(tiff + " \u2014 it cannot be read as an image"), std::string::npos)
        << m_view.m_messages[0];
    ASSERT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_EQ(m_standIn.fnPins()[0].m_strSha256, fnSha256File(jpeg));
}

// The token runs out after the first photo: the batch stops with one message asking to sign in
// again, the sign-in page is asked for, and after signing in the Share sends only what is missing.
TEST_F(CV5Flow, SignedOutMidBatchThenSignInAgainSendsOnlyTheRest)
{
    const std::vector<std::string> photos = {fnImage("a.jpg", kJpeg, 3000, 11),
                                             fnImage("b.png", kPng, 3000, 12),
                                             fnImage("c.jpg", kJpeg, 3000, 13)};
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos(photos));
    bool waited = false;
    m_view.m_pumpHook = [&] {
        // Once the first photo is pinned, the token runs out.
        if (!waited && m_standIn.fnPins().size() == 1) {
            waited = true;
            m_standIn.fnExpireTokens();
        }
    };
    fnSignInAndShare(controller);
    ASSERT_TRUE(waited);
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find("sign in again"), std::string::npos) << m_view.m_messages[0];
    EXPECT_EQ(m_view.m_nSignInsAgain, 1);
    EXPECT_TRUE(m_state.m_strAccessToken.empty());
    EXPECT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_TRUE(m_view.m_endResults.empty());

    m_view.m_pumpHook = nullptr;
    fnSignInAndShare(controller); // a fresh token lives 3 s: plenty for two small photos
    ASSERT_EQ(m_view.m_messages.size(), 1u) << m_view.m_messages.back();
    std::vector<std::string> stored, sent;
    for (const CStoredPin& pin : m_standIn.fnPins())
        stored.push_back(pin.m_strSha256);
    for (const std::string& photo : photos)
        sent.push_back(fnSha256File(photo));
    EXPECT_EQ(stored, sent); // each photo once, in order
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

// Every pin is titled by its photo's file name without the extension, cut to 100 characters on
// a character's boundary; the stand-in keeps the title beside the note.
TEST_F(CV5Flow, PinsAreTitledByTheFileNameWithoutItsExtension)
{
    const std::string hundredAndFifty(150, 'x');
    std::string accented; // 99 ASCII letters, then "é" (2 bytes) and "ß": cut after the é
    accented.append(99, 'a').append("\xC3\xA9\xC3\x9F");
    struct CCase
    {
        std::string m_strFile, m_strTitle;
    } const cases[] = {
        {"glacier-02.tif", "glacier-02"},
        {"glacier.02.JPG", "glacier.02"},
        {"archive.tar.png", "archive.tar"},
        {"no-extension", "no-extension"},
        {".hidden", ".hidden"},
        {"dot-at-end.", "dot-at-end"},
        {hundredAndFifty + ".jpg", std::string(100, 'x')},
        {accented + ".jpg", accented.substr(0, 101)},
        {"\xE6\xB0\xB7\xE6\xB2\xB3 \xF0\x9F\x8F\x94.png", "\xE6\xB0\xB7\xE6\xB2\xB3 \xF0\x9F\x8F\x94"},
        {"bad-\xFF-byte.jpg", "bad-\xEF\xBF\xBD-byte"}, // not UTF-8: the byte stands as U+FFFD
    };
    std::vector<std::string> photos;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        photos.push_back(
            fnImage(cases[i].m_strFile, i % 2 ? kPng : kJpeg, 2000, 30 + static_cast<unsigned>(i)));
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos(photos));
    fnSignInAndShare(controller);
    ASSERT_TRUE(m_view.m_messages.empty()) << m_view.m_messages.front();
    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    ASSERT_EQ(pins.size(), std::size(cases));
    for (std::size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(cases[i].m_strFile);
        EXPECT_EQ(pins[i].m_strTitle, cases[i].m_strTitle);
        EXPECT_EQ(pins[i].m_strNote, kScannerNote);
    }
}

class CV5LostReplyFlow : public CV5Flow
{
protected:
    // The second pin upload is stored, and its reply lost.
    CV5LostReplyFlow() : CV5Flow({"--drop-reply-after-store", "1", "--drop-reply-skip", "1"}) {}
};

// The second photo's reply is lost after the service stored it: the batch reads the board, finds
// it there, and does not send it again; the run ends with every photo once on the board and says
// which one was found there.
TEST_F(CV5LostReplyFlow, PhotoWhoseReplyWasLostIsFoundOnTheBoardNotPinnedTwice)
{
    const std::vector<std::string> photos = {fnImage("a.jpg", kJpeg, 3000, 41),
                                             fnImage("b.png", kPng, 3000, 42),
                                             fnImage("c.jpg", kJpeg, 3000, 43)};
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos(photos));
    fnSignInAndShare(controller);
    std::vector<std::string> stored, sent;
    for (const CStoredPin& pin : m_standIn.fnPins())
        stored.push_back(pin.m_strSha256);
    for (const std::string& photo : photos)
        sent.push_back(fnSha256File(photo));
    EXPECT_EQ(stored, sent); // each photo once, in order
    ASSERT_EQ(m_view.m_messages.size(), 1u);
    EXPECT_NE(m_view.m_messages[0].find(photos[1] + " \u2014 pinned (found on the board)"), std::string::npos)
        << m_view.m_messages[0];
    EXPECT_EQ(m_view.m_messages[0].find(photos[0]), std::string::npos) << m_view.m_messages[0];
    EXPECT_TRUE(fnLogShows(m_standIn, "GET /v5/boards/" + m_api.fnBoardId() + "/pins"));
    EXPECT_EQ(m_view.m_endResults, std::vector<int>{CShareController::kDialogDone});
}

// A photo is counted pinned by a pin of its title made at or after the attempt (less the clocks'
// allowance), never by an older one or one of another title.
TEST_F(CV5Flow, LookingOnTheBoardCountsOnlyAPinOfItsTitleMadeSinceTheAttempt)
{
    const std::string photo = fnImage("glacier-02.jpg", kJpeg, 3000, 51);
    CShareController controller(m_state, m_api, m_view, CPhotoSource::fnPhotos({photo}));
    fnSignInAndShare(controller);
    ASSERT_EQ(m_standIn.fnPins().size(), 1u);
    const auto now = std::chrono::system_clock::now();
    struct CCase
    {
        const char* m_szTitle;
        std::chrono::system_clock::time_point m_since;
        bool m_bFound;
    } const cases[] = {
        {"glacier-02", now - std::chrono::minutes(1), true},
        {"glacier-02", now, true}, // the pin is dated to the whole second, before now
        {"glacier-02", now + CPinterestApiV5::kClockSkew + std::chrono::minutes(1), false},
        {"glacier-03", now - std::chrono::minutes(1), false},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szTitle);
        CPinSearch search;
        ASSERT_TRUE(m_api.fnLookForPin(test.m_szTitle, test.m_since, search));
        EXPECT_EQ(search.m_bFound, test.m_bFound);
        EXPECT_TRUE(search.m_bWhole);
    }
}
} // namespace

namespace {
// ---- choosing the dialect --------------------------------------------------------------------

class CV5SettingsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.fnDir() / "corvalen");
        for (const char* name : {"CORVALEN_API", "CORVALEN_CLIENT_ID", "CORVALEN_CLIENT_SECRET",
                                 "CORVALEN_API_URL", "CORVALEN_WEB_URL", "CORVALEN_REDIRECT_URI"})
            fnSetEnv(name, nullptr);
        fnSetEnv("XDG_CONFIG_HOME", m_dir.fnDir().c_str());
    }

    void fnSetEnv(const char* name, const char* value)
    {
        m_env.push_back(std::make_unique<CScopedEnv>(name, value));
    }

    std::string fnWriteSettings(const std::string& text, mode_t mode)
    {
        const std::string path = (m_dir.fnDir() / "corvalen" / "corvalen.conf").string();
        m_dir.fnWrite("corvalen/corvalen.conf", text);
        ::chmod(path.c_str(), mode);
        return path;
    }

    CTempDir m_dir{"corvalen-settings"};
    std::vector<std::unique_ptr<CScopedEnv>> m_env; // undone in reverse when the test ends
};

TEST_F(CV5SettingsTest, SettingsFileChoosesV5AndTheEnvironmentWins)
{
    fnWriteSettings("[Service]\nApi=v5\nClientId=from-file\nClientSecret=s3cret\n"
                    "RedirectUri=https://example.org/signed-in\n",
                    0600);
    fnSetEnv("CORVALEN_CLIENT_ID", "from-env");
    CServiceConfig config;
    std::string error;
    ASSERT_TRUE(fnLoadServiceConfig(config, error)) << error;
    EXPECT_EQ(config.m_eApi, EServiceApi::V5);
    EXPECT_EQ(config.m_strClientId, "from-env");
    EXPECT_EQ(config.m_strClientSecret, "s3cret");
    EXPECT_EQ(config.m_strRedirectUri, "https://example.org/signed-in");
}

// With no API named the program speaks v5; v1 is kept when the settings file or the environment
// asks for it (the environment winning).
TEST_F(CV5SettingsTest, V5IsTheDefaultAndV1IsKeptWhenAsked)
{
    struct CCase
    {
        const char* m_szName;
        std::string m_strSettings;
        const char* m_szEnvApi; // null: not set
        EServiceApi m_eExpected;
    };
    const CCase cases[] = {
        {"nothing set", "[Service]\nClientId=a\nClientSecret=b\n", nullptr, EServiceApi::V5},
        {"file asks for v1", "[Service]\nApi=v1\n", nullptr, EServiceApi::V1},
        {"file asks for V1", "[Service]\nApi=V1\n", nullptr, EServiceApi::V1},
        {"environment asks for v1", "", "v1", EServiceApi::V1},
        {"environment's v1 over the file's v5", "[Service]\nApi=v5\n", "v1", EServiceApi::V1},
        {"environment's v5 over the file's v1", "[Service]\nApi=v1\nClientId=a\nClientSecret=b\n", "v5",
         EServiceApi::V5},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        fnWriteSettings(test.m_strSettings, 0600);
        CScopedEnv api("CORVALEN_API", test.m_szEnvApi);
        CServiceConfig config;
        std::string error;
        ASSERT_TRUE(fnLoadServiceConfig(config, error)) << error;
        EXPECT_EQ(config.m_eApi, test.m_eExpected);
    }
    // Nothing set at all: v5, which needs an app.
    fnWriteSettings("", 0600);
    CServiceConfig config;
    std::string error;
    EXPECT_FALSE(fnLoadServiceConfig(config, error));
    EXPECT_NE(error.find("set CORVALEN_CLIENT_ID"), std::string::npos) << error;
}

// The app a build brings serves v5 when the user names no app of their own; a client id or
// secret of the user's, from the file or the environment, replaces it whole (never a mix of the
// two), and a redirect URI set by the user wins over the build's.
TEST_F(CV5SettingsTest, BuiltInAppGivesWayToTheUsersOwn)
{
    const CBuiltInApp builtIn{"built-id", "built-secret", "https://packager.example/signed-in"};
    const CBuiltInApp noRedirect{"built-id", "built-secret", ""};
    const CBuiltInApp badRedirect{"built-id", "built-secret", "http://packager.example/r"};
    const std::string kDefault = CServiceConfig{}.m_strRedirectUri;
    struct CCase
    {
        const char* m_szName;
        CBuiltInApp m_builtIn;
        std::string m_strSettings;
        std::vector<std::pair<const char*, const char*>> m_env;
        bool m_bAccepted;
        // Accepted: the API, client id, secret and redirect URI loaded; refused: part of the error.
        EServiceApi m_eApi;
        std::string m_strId, m_strSecret, m_strRedirectOrError;
    };
    const std::pair<const char*, const char*> myApp[] = {{"CORVALEN_CLIENT_ID", "my-id"},
                                                         {"CORVALEN_CLIENT_SECRET", "my-secret"}};
    const CCase cases[] = {
        {"nothing of the user's",
         builtIn,
         "",
         {},
         true,
         EServiceApi::V5,
         "built-id",
         "built-secret",
         builtIn.m_strRedirectUri},
        {"built-in app without a redirect URI",
         noRedirect,
         "",
         {},
         true,
         EServiceApi::V5,
         "built-id",
         "built-secret",
         kDefault},
        {"user's redirect URI only",
         builtIn,
         "",
         {{"CORVALEN_REDIRECT_URI", "https://mine.example/r"}},
         true,
         EServiceApi::V5,
         "built-id",
         "built-secret",
         "https://mine.example/r"},
        {"user's app in the environment",
         builtIn,
         "",
         {myApp[0], myApp[1]},
         true,
         EServiceApi::V5,
         "my-id",
         "my-secret",
         kDefault},
        {"user's app in the file",
         builtIn,
         "[Service]\nClientId=file-id\nClientSecret=file-secret\nRedirectUri=https://file.example/r\n",
         {},
         true,
         EServiceApi::V5,
         "file-id",
         "file-secret",
         "https://file.example/r"},
        {"user's id without a secret",
         builtIn,
         "",
         {myApp[0]},
         false,
         EServiceApi::V5,
         "",
         "",
         "set CORVALEN_CLIENT_ID"},
        {"user's secret without an id",
         builtIn,
         "[Service]\nClientSecret=s\n",
         {},
         false,
         EServiceApi::V5,
         "",
         "",
         "set CORVALEN_CLIENT_ID"},
        {"v1 asked for", builtIn, "[Service]\nApi=v1\n", {}, true, EServiceApi::V1, "", "", kDefault},
        {"built-in redirect URI not usable",
         badRedirect,
         "",
         {},
         false,
         EServiceApi::V5,
         "",
         "",
         "The redirect URI built into Corvalen must use https://"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        fnWriteSettings(test.m_strSettings, 0600);
        std::vector<std::unique_ptr<CScopedEnv>> env;
        for (const auto& [name, value] : test.m_env)
            env.push_back(std::make_unique<CScopedEnv>(name, value));
        CServiceConfig config;
        std::string error;
        ASSERT_EQ(fnLoadServiceConfig(config, error, test.m_builtIn), test.m_bAccepted) << error;
        if (!test.m_bAccepted) {
            EXPECT_NE(error.find(test.m_strRedirectOrError), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(config.m_eApi, test.m_eApi);
        EXPECT_EQ(config.m_strClientId, test.m_strId);
        EXPECT_EQ(config.m_strClientSecret, test.m_strSecret);
        EXPECT_EQ(config.m_strRedirectUri, test.m_strRedirectOrError);
    }
}

TEST_F(CV5SettingsTest, RefusalsSayWhatToDo)
{
    struct CCase
    {
        const char* m_szName;
        std::string m_strSettings;
        mode_t m_mode;
        const char* m_szErrorPart;
    };
    const CCase cases[] = {
        {"secret others can read", "[Service]\nApi=v5\nClientId=a\nClientSecret=b\n", 0644, "chmod 600"},
        {"v5 without a client", "[Service]\nApi=v5\n", 0600, "set CORVALEN_CLIENT_ID"},
        {"unknown API", "[Service]\nApi=v7\n", 0600, "must be v1 or v5"},
    };
    for (const CCase& test : cases) {
        SCOPED_TRACE(test.m_szName);
        fnWriteSettings(test.m_strSettings, test.m_mode);
        CServiceConfig config;
        std::string error;
        EXPECT_FALSE(fnLoadServiceConfig(config, error));
        EXPECT_NE(error.find(test.m_szErrorPart), std::string::npos) << error;
    }
}
} // namespace
