// The real main window and browser pane, in process under the offscreen platform, signing in on
// the stand-in's page the way a person does: typing into the form and pressing a button.

#include "app/CorvalenRun.h"
#include "tests/support/Environment.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/HtmlDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;

class CSignInPaneTest : public testing::Test
{
protected:
    explicit CSignInPaneTest(CStandInOptions options = {}) : m_standIn(std::move(options)) {}

    void SetUp() override
    {
        m_config.m_strApiBase = m_standIn.fnBaseUrl();
        m_config.m_strWebBase = m_standIn.fnBaseUrl();
        m_config.m_strRedirectUri = m_standIn.fnBaseUrl() + "/en/";
        m_pRun = std::make_unique<CCorvalenRun>(m_config, m_photos, nullptr);
        m_pDialog = &m_pRun->fnDialog();
        m_pDialog->fnCreate(nullptr, nullptr);
        // Queued after the window's own connection: a page shows up here once the window has
        // handled it.
        QObject::connect(
            m_pDialog->fnHtmlDlg(), &CHtmlDlg::urlRedirect, m_pDialog,
            [this](const QString& url) { m_handledPages << url; }, Qt::QueuedConnection);
        m_pDialog->show();
        ASSERT_TRUE(fnPumpUntil([this] { return fnPageUrl().contains("/oauth/") && fnFormReady(); }, 30s))
            << fnPageUrl().toStdString();
    }
    void TearDown() override { m_pRun.reset(); }

    // The pane's page; "released" once the browser has been let go after the sign-in.
    QString fnPageUrl() const
    {
        const QWebEngineView* view = m_pDialog->fnHtmlDlg()->fnView();
        return view ? view->url().toString() : QStringLiteral("released");
    }

    // Whether the page fits the pane: nothing to scroll either way.
    bool fnPageFits()
    {
        bool fits = false, answered = false;
        m_pDialog->fnHtmlDlg()->fnView()->page()->runJavaScript(
            "document.documentElement.scrollHeight <= window.innerHeight && "
            "document.documentElement.scrollWidth <= window.innerWidth",
            [&](const QVariant& result) {
                fits = result.toBool();
                answered = true;
            });
        fnPumpUntil([&] { return answered; }, 2s);
        return fits;
    }

    // How many of the pages the window has handled have text in their URL.
    int fnHandled(const QString& text) const
    {
        return static_cast<int>(std::count_if(m_handledPages.begin(), m_handledPages.end(),
                                              [&](const QString& url) { return url.contains(text); }));
    }

    bool fnFormReady()
    {
        bool ready = false, answered = false;
        m_pDialog->fnHtmlDlg()->fnView()->page()->runJavaScript(
            "document.getElementById('password') !== null", [&](const QVariant& result) {
                ready = result.toBool();
                answered = true;
            });
        fnPumpUntil([&] { return answered; }, 2s);
        return ready;
    }

    void fnSubmit(const QString& password, const QString& decision)
    {
        m_pDialog->fnHtmlDlg()->fnView()->page()->runJavaScript(
            QStringLiteral("document.getElementById('username').value = 'demo';"
                           "document.getElementById('password').value = '%1';"
                           "document.querySelector('button[value=%2]').click();")
                .arg(password, decision));
    }

    CStandIn m_standIn;
    CServiceConfig m_config; // the service's addresses are the stand-in's
    CPhotoSource m_photos;   // none: Share says it was started without a photo list
    QStringList m_messages;
    CScopedMessageBoxHook m_hook{m_messages};
    QStringList m_handledPages; // URLs of the pages the window has handled, in order
    std::unique_ptr<CCorvalenRun> m_pRun;
    CCorvalenDlg* m_pDialog = nullptr;
};

// The codes the stand-in issues: plain hex, and codes holding reserved characters ("/", "+", "=",
// "%", "&", a blank, non-ASCII, and a "%2F" that would change if decoded twice), which must reach
// the token endpoint exactly as issued.
struct CCodeCase
{
    const char* m_pszName;
    std::vector<std::string> m_standInArgs;
};
void PrintTo(const CCodeCase& value, std::ostream* os)
{
    *os << value.m_pszName;
}

class CApprovePaneTest : public CSignInPaneTest, public testing::WithParamInterface<CCodeCase>
{
protected:
    CApprovePaneTest()
        : CSignInPaneTest(CStandInOptions{
              .m_extraArgs = testing::WithParamInterface<CCodeCase>::GetParam().m_standInArgs})
    {}
};

TEST_P(CApprovePaneTest, ApproveSignsInAndGoesOnToShare)
{
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([this] { return !m_messages.isEmpty(); }, 30s)) << fnPageUrl().toStdString();
    EXPECT_FALSE(m_pRun->fnShareState().m_strAccessToken.empty()) << m_messages.front().toStdString();
    EXPECT_EQ(m_pRun->fnShareState().m_strUserName, "demo");
    // Share runs at once after sign-in; started without a photo list, it says so.
    EXPECT_TRUE(m_messages.back().contains("without a photo list")) << m_messages.back().toStdString();
    EXPECT_EQ(m_standIn.fnBoards().size(), 1u);
    // Signed in, the run needs no browser: a still picture stands where the pane was.
    EXPECT_EQ(m_pDialog->fnHtmlDlg()->fnView(), nullptr);
    const QLabel* still = m_pDialog->fnHtmlDlg()->findChild<QLabel*>(QStringLiteral("browserStill"));
    ASSERT_NE(still, nullptr);
    EXPECT_FALSE(still->pixmap().isNull());
    EXPECT_TRUE(still->isVisible());
}

// The sign-in page, and the page that says the password was wrong, fit the pane at the window's
// size: nothing to scroll.
TEST_F(CSignInPaneTest, SignInPageFitsThePane)
{
    EXPECT_TRUE(fnPageFits());
    fnSubmit("wrong", "approve");
    ASSERT_TRUE(fnPumpUntil([this] { return fnHandled("/oauth/") > 1 && fnFormReady(); }, 30s));
    EXPECT_TRUE(fnPageFits());
}

INSTANTIATE_TEST_SUITE_P(Codes, CApprovePaneTest,
                         testing::Values(CCodeCase{"PlainHex", {}},
                                         CCodeCase{"ReservedCharacters", {"--code-style", "reserved"}}),
                         [](const auto& info) { return std::string(info.param.m_pszName); });

TEST_F(CSignInPaneTest, DenyLeavesTheUserSignedOut)
{
    fnSubmit("demo-pass", "deny");
    ASSERT_TRUE(fnPumpUntil([this] { return fnPageUrl().contains("error=access_denied"); }, 30s))
        << fnPageUrl().toStdString();
    ASSERT_TRUE(fnPumpUntil([this] { return fnHandled("error=access_denied") > 0; }, 30s));
    // The window has handled the refusal; a sign-in it wrongly started from it would show now. No
    // event says that none will come, so a wrong one gets a bounded while (ending early if it
    // shows).
    fnPumpUntil(
        [this] {
            return !m_pRun->fnShareState().m_strAccessToken.empty() || !m_messages.isEmpty() ||
                   m_standIn.fnRequestLog().find("/v1/oauth/token") != std::string::npos;
        },
        500ms);
    EXPECT_TRUE(m_pRun->fnShareState().m_strAccessToken.empty());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v1/oauth/token"), std::string::npos);
}

// The refusal is no dead end: the pane says what happened and offers the sign-in again, which then
// goes through.
TEST_F(CSignInPaneTest, DenyOffersToSignInAgain)
{
    fnSubmit("demo-pass", "deny");
    const auto* problem = m_pDialog->findChild<QLabel*>(QStringLiteral("problemText"));
    ASSERT_NE(problem, nullptr);
    ASSERT_TRUE(fnPumpUntil([&] { return problem->isVisible(); }, 30s)) << fnPageUrl().toStdString();
    EXPECT_TRUE(problem->text().contains("did not allow Corvalen")) << problem->text().toStdString();
    EXPECT_FALSE(m_pDialog->fnHtmlDlg()->fnView()->isVisible());
    auto* again = m_pDialog->findChild<QAbstractButton*>(QStringLiteral("problemAction"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Sign in again");
    EXPECT_EQ(again->accessibleName(), "Sign in again");

    again->click();
    EXPECT_FALSE(problem->isVisible());
    ASSERT_TRUE(fnPumpUntil([this] { return fnHandled("/oauth/") > 1 && fnFormReady(); }, 30s))
        << fnPageUrl().toStdString();
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([this] { return !m_messages.isEmpty(); }, 30s)) << fnPageUrl().toStdString();
    EXPECT_EQ(m_pRun->fnShareState().m_strUserName, "demo");
}

// Enter in the password field submits the form; it must not reach the window as its own Enter,
// which would end it.
TEST_F(CSignInPaneTest, EnterInTheFormSignsInAndKeepsTheWindow)
{
    QWebEngineView* view = m_pDialog->fnHtmlDlg()->fnView();
    m_pDialog->activateWindow();
    view->setFocus();
    bool focused = false;
    view->page()->runJavaScript("document.getElementById('username').value = 'demo';"
                                "document.getElementById('password').value = 'demo-pass';"
                                "document.getElementById('password').focus(); true",
                                [&](const QVariant&) { focused = true; });
    ASSERT_TRUE(fnPumpUntil([&] { return focused; }, 5s));
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClick(target, Qt::Key_Return);
    ASSERT_TRUE(fnPumpUntil([this] { return !m_messages.isEmpty() || !m_pDialog->isVisible(); }, 30s))
        << fnPageUrl().toStdString();
    EXPECT_TRUE(m_pDialog->isVisible());
    EXPECT_EQ(m_pRun->fnShareState().m_strUserName, "demo");
}

TEST_F(CSignInPaneTest, WrongPasswordStaysOnTheSignInPage)
{
    fnSubmit("wrong", "approve");
    ASSERT_TRUE(fnPumpUntil(
        [this] { return m_standIn.fnRequestLog().find("POST /oauth/") != std::string::npos; }, 30s));
    // The page answering the form (the sign-in page again, at the same address) is the second
    // sign-in page the window handles; once it has, nothing else can come of the refused form.
    ASSERT_TRUE(fnPumpUntil([this] { return fnHandled("/oauth/") >= 2; }, 30s));
    EXPECT_TRUE(m_pRun->fnShareState().m_strAccessToken.empty());
    EXPECT_TRUE(fnPageUrl().contains("/oauth/")) << fnPageUrl().toStdString();
}
// The whole window with an approving stand-in: a photo missing from its place stops the batch and
// keeps the window with a message; put back, Share sends what is missing, once, and the window ends.
TEST(CShareWindowTest, ShareAgainAfterAMissingPhotoSendsOnlyWhatIsMissing)
{
    CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
    CTempDir files("corvalen-pane");
    const std::string first = files.fnWritePhoto("first.jpg", 300000, 1);
    const std::string second = files.fnPath("second.tif");
    const std::string third = files.fnWritePhoto("third.png", 300000, 3);
    const std::string list =
        files.fnWrite("photos.ini", "[Photos]\nPhotoNumber=3\nPhotoFileName0=" + first +
                                        "\nPhotoFileName1=" + second + "\nPhotoFileName2=" + third + "\n");
    CServiceConfig config;
    config.m_strApiBase = config.m_strWebBase = standIn.fnBaseUrl();
    config.m_strRedirectUri = standIn.fnBaseUrl() + "/en/";
    QStringList messages;
    CScopedMessageBoxHook hook(messages);
    // The board page goes to a recording browser.
    fnWriteRecordingOpener(files.fnDir() / "bin", files.fnDir() / "opened");
    const char* pszPath = std::getenv("PATH");
    CScopedEnv path("PATH", files.fnPath("bin") + ":" + (pszPath ? pszPath : "/usr/bin:/bin"));

    CCorvalenRun run(config, list, nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    dialog.fnCreate(nullptr, nullptr);
    dialog.show();
    ASSERT_TRUE(fnPumpUntil([&] { return !messages.isEmpty(); }, 60s));
    EXPECT_TRUE(messages.back().contains(QString::fromStdString(second))) << messages.back().toStdString();
    EXPECT_EQ(standIn.fnPins().size(), 1u); // the batch stopped at the missing photo
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isEnabled());

    files.fnWritePhoto("second.tif", 300000, 2);
    auto* share = dialog.findChild<QAbstractButton*>(QStringLiteral("ctl1002"));
    ASSERT_NE(share, nullptr);
    share->click();
    ASSERT_TRUE(fnPumpUntil([&] { return !dialog.isVisible(); }, 60s));
    EXPECT_EQ(dialog.result(), 8);
    EXPECT_EQ(messages.size(), 1);
    std::vector<std::string> stored;
    for (const CStoredPin& pin : standIn.fnPins())
        stored.push_back(pin.m_strSha256);
    EXPECT_EQ(stored,
              (std::vector<std::string>{fnSha256File(first), fnSha256File(second), fnSha256File(third)}));
}

// The window on v5, signed in on the page: the token runs out in the middle of the batch. One
// message asks to sign in again, the pane is back on the sign-in page, and signing in there sends
// only the photos still missing, then opens the board page.
class CV5SignInAgainPaneTest : public CSignInPaneTest
{
protected:
    CV5SignInAgainPaneTest()
        : CSignInPaneTest(CStandInOptions{.m_extraArgs = {"--client", "77001:pane-secret"}})
    {
        m_config.m_eApi = EServiceApi::V5;
        m_config.m_strClientId = "77001";
        m_config.m_strClientSecret = "pane-secret";
        // The scan in the middle is converted: the window turns its event loop meanwhile.
        m_sent = {fnJpeg("a.jpg", 1), m_files.fnWrite("b.tif", fnTiffBytes(3000, 2000)), fnJpeg("c.jpg", 3)};
        m_photos = CPhotoSource::fnPhotos(m_sent);
        fnWriteRecordingOpener(m_files.fnDir() / "bin", m_files.fnDir() / "opened");
    }

    std::string fnJpeg(const std::string& name, unsigned seed)
    {
        return m_files.fnWrite(name, std::string("\xFF\xD8\xFF\xE0", 4) + fnRandomBytes(200000, seed));
    }

    CTempDir m_files{"corvalen-pane-v5"};
    std::vector<std::string> m_sent;
    const char* m_pszPath = std::getenv("PATH");
    CScopedEnv m_path{"PATH", m_files.fnPath("bin") + ":" + (m_pszPath ? m_pszPath : "/usr/bin:/bin")};
};

TEST_F(CV5SignInAgainPaneTest, TokenRunningOutMidBatchAsksToSignInAgainThenSendsTheRest)
{
    // Once the first photo is stored, every token stops working.
    bool expired = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!expired && m_standIn.fnPins().size() == 1) {
            m_standIn.fnExpireTokens();
            expired = true;
        }
    });
    watch.start(5);
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([&] { return !m_messages.isEmpty() && fnPageUrl().contains("/oauth/"); }, 60s))
        << fnPageUrl().toStdString();
    watch.stop();
    ASSERT_TRUE(expired);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(m_messages[0].contains("sign in again")) << m_messages[0].toStdString();
    EXPECT_TRUE(m_pRun->fnShareState().m_strAccessToken.empty());
    EXPECT_EQ(m_standIn.fnPins().size(), 1u);
    EXPECT_TRUE(m_pDialog->isVisible());

    ASSERT_TRUE(fnPumpUntil([this] { return fnFormReady(); }, 30s));
    fnSubmit("demo-pass", "approve");
    const auto opened = [this] {
        return fnOpenedUrls(m_files.fnDir() / "opened");
    };
    ASSERT_TRUE(fnPumpUntil([&] { return !opened().empty(); }, 60s)) << m_messages.back().toStdString();
    EXPECT_EQ(opened(), std::vector<std::string>{m_standIn.fnBaseUrl() + "/demo/brevan-quillo/"});
    EXPECT_EQ(m_messages.size(), 1);
    const std::vector<CStoredPin> pins = m_standIn.fnPins();
    ASSERT_EQ(pins.size(), 3u); // each photo once, in order
    EXPECT_EQ(pins[0].m_strSha256, fnSha256File(m_sent[0]));
    EXPECT_EQ(pins[1].m_strContentType, "image/jpeg");
    EXPECT_EQ(fnReadFile(pins[1].m_strImagePath).substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(pins[2].m_strSha256, fnSha256File(m_sent[2]));
}

// The window on v5 with photos of its own, signed in on the page; the stand-in knows the app.
class CV5PhotosPaneTest : public CSignInPaneTest
{
protected:
    explicit CV5PhotosPaneTest(std::vector<std::string> standInArgs)
        : CSignInPaneTest(CStandInOptions{.m_extraArgs = fnWithApp(std::move(standInArgs))})
    {
        m_config.m_eApi = EServiceApi::V5;
        m_config.m_strClientId = "77001";
        m_config.m_strClientSecret = "pane-secret";
        fnWriteRecordingOpener(m_files.fnDir() / "bin", m_files.fnDir() / "opened");
    }
    static std::vector<std::string> fnWithApp(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--client", "77001:pane-secret"});
        return args;
    }
    std::string fnJpeg(const std::string& name, std::size_t size, unsigned seed)
    {
        return m_files.fnWrite(name, std::string("\xFF\xD8\xFF\xE0", 4) + fnRandomBytes(size, seed));
    }
    std::vector<std::string> fnOpened() const { return fnOpenedUrls(m_files.fnDir() / "opened"); }

    CTempDir m_files{"corvalen-pane-v5"};
    const char* m_pszPath = std::getenv("PATH");
    CScopedEnv m_path{"PATH", m_files.fnPath("bin") + ":" + (m_pszPath ? m_pszPath : "/usr/bin:/bin")};
};

// The reply to the second of three photos is lost after the service stored it (and the third is
// not in its place yet). The report names the second as found on the board; put back, Share
// sends only the third: each photo once on the board.
class CV5LostReplyPaneTest : public CV5PhotosPaneTest
{
protected:
    CV5LostReplyPaneTest() : CV5PhotosPaneTest({"--drop-reply-after-store", "1", "--drop-reply-skip", "1"})
    {
        m_sent = {fnJpeg("a.jpg", 200000, 1), fnJpeg("b.jpg", 200000, 2), m_files.fnPath("c.jpg")};
        m_photos = CPhotoSource::fnPhotos(m_sent);
    }
    std::vector<std::string> m_sent;
};

TEST_F(CV5LostReplyPaneTest, ReportNamesThePhotoFoundOnTheBoardAndShareDoesNotPinItTwice)
{
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([&] { return !m_messages.isEmpty(); }, 60s)) << fnPageUrl().toStdString();
    ASSERT_EQ(m_messages.size(), 1);
    const QString report = m_messages[0];
    EXPECT_TRUE(report.contains(QString::fromStdString(m_sent[1] + " \u2014 pinned (found on the board)")))
        << report.toStdString();
    EXPECT_TRUE(report.contains(QString::fromStdString(m_sent[2]))) << report.toStdString();
    EXPECT_FALSE(report.contains(QString::fromStdString(m_sent[0]))) << report.toStdString();
    EXPECT_EQ(m_standIn.fnPins().size(), 2u);

    fnJpeg("c.jpg", 200000, 3);
    auto* share = m_pDialog->findChild<QAbstractButton*>(QStringLiteral("ctl1002"));
    ASSERT_NE(share, nullptr);
    share->click();
    ASSERT_TRUE(fnPumpUntil([&] { return !fnOpened().empty(); }, 60s)) << m_messages.back().toStdString();
    EXPECT_EQ(m_messages.size(), 1);
    std::vector<std::string> stored;
    for (const CStoredPin& pin : m_standIn.fnPins())
        stored.push_back(pin.m_strSha256);
    EXPECT_EQ(stored, (std::vector<std::string>{fnSha256File(m_sent[0]), fnSha256File(m_sent[1]),
                                                fnSha256File(m_sent[2])}));
}

// One large photo crawls up a throttled link: the bar moves inside it while the percentage still
// counts whole photos, and the line under the message names the photo and its bytes.
class CV5LargePhotoPaneTest : public CV5PhotosPaneTest
{
protected:
    CV5LargePhotoPaneTest() : CV5PhotosPaneTest({"--throttle-kbps", "16000"})
    {
        m_photos = CPhotoSource::fnPhotos({fnJpeg("large.jpg", 6'000'000, 4)});
    }
};

TEST_F(CV5LargePhotoPaneTest, BarMovesInsideASinglePhoto)
{
    int position = 0, maximum = 0;
    QString percent, line;
    // Watches the progress window while the batch runs (the batch turns the event loop).
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* progress = m_pDialog->findChild<QWidget*>(QStringLiteral("progressDialog"));
        auto* bar = progress ? progress->findChild<QProgressBar*>() : nullptr;
        if (!bar || bar->value() <= 0 || bar->value() >= bar->maximum() || position > 0)
            return;
        position = bar->value();
        maximum = bar->maximum();
        percent = progress->findChild<QLabel*>(QStringLiteral("ctl1010"))->text();
        line = progress->findChild<QLabel*>(QStringLiteral("ctl1009"))->text();
    });
    watch.start(5);
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([&] { return !fnOpened().empty() || !m_messages.isEmpty(); }, 90s));
    watch.stop();
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.front().toStdString();
    EXPECT_GT(position, 0);
    EXPECT_LT(position, maximum);
    EXPECT_EQ(percent, "0%");
    EXPECT_TRUE(line.contains(QStringLiteral("Photo 1 of 1 \u00B7 large.jpg \u00B7 "))) << line.toStdString();
    EXPECT_EQ(m_standIn.fnPins().size(), 1u);
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
