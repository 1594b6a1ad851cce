// The real main window and browser pane, in process under the offscreen platform, signing in on
// the stand-in's page the way a person does: typing into the form and pressing a button.

#include "CorvalenDlg.h"
#include "HtmlDlg.h"
#include "MessageBox.h"
#include "StandIn.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace {
bool fnPumpUntil(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

class CSignInPaneTest : public testing::Test
{
protected:
    explicit CSignInPaneTest(CStandInOptions options = {}) : m_standIn(std::move(options)) {}

    void SetUp() override
    {
        m_config.m_strApiBase = m_standIn.fnBaseUrl();
        m_config.m_strWebBase = m_standIn.fnBaseUrl();
        m_config.m_strRedirectUri = m_standIn.fnBaseUrl() + "/en/";
        fnSetMessageBoxHook([this](const QString& text, QMessageBox::Icon) { m_messages << text; });
        m_pDialog = std::make_unique<CCorvalenDlg>(m_config, std::string(), nullptr);
        m_pDialog->fnCreate(nullptr, nullptr, 0);
        m_pDialog->show();
        ASSERT_TRUE(fnPumpUntil([this] { return fnPageUrl().contains("/oauth/") && fnFormReady(); }, 30000))
            << fnPageUrl().toStdString();
    }
    void TearDown() override
    {
        m_pDialog.reset();
        fnSetMessageBoxHook({});
    }

    QString fnPageUrl() const { return m_pDialog->fnHtmlDlg()->fnView()->url().toString(); }

    bool fnFormReady()
    {
        bool ready = false, answered = false;
        m_pDialog->fnHtmlDlg()->fnView()->page()->runJavaScript(
            "document.getElementById('password') !== null", [&](const QVariant& result) {
                ready = result.toBool();
                answered = true;
            });
        fnPumpUntil([&] { return answered; }, 2000);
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
    CServiceConfig m_config;
    QStringList m_messages;
    std::unique_ptr<CCorvalenDlg> m_pDialog;
};

TEST_F(CSignInPaneTest, ApproveSignsInAndGoesOnToShare)
{
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([this] { return !m_messages.isEmpty(); }, 30000)) << fnPageUrl().toStdString();
    EXPECT_FALSE(m_pDialog->fnShareState().m_strAccessToken.empty());
    EXPECT_EQ(m_pDialog->fnShareState().m_strUserName, "demo");
    // Share runs at once after sign-in; started without a photo list, it says so.
    EXPECT_TRUE(m_messages.back().contains("without a photo list")) << m_messages.back().toStdString();
    EXPECT_EQ(m_standIn.fnBoards().size(), 1u);
}

// Codes holding reserved characters ("/", "+", "=", "%", "&", a blank, non-ASCII, and a "%2F" that
// would change if decoded twice) reach the token endpoint exactly as issued.
class CReservedCodePaneTest : public CSignInPaneTest
{
protected:
    CReservedCodePaneTest() : CSignInPaneTest(CStandInOptions{.m_extraArgs = {"--code-style", "reserved"}}) {}
};

TEST_F(CReservedCodePaneTest, CodeWithReservedCharactersSignsIn)
{
    fnSubmit("demo-pass", "approve");
    ASSERT_TRUE(fnPumpUntil([this] { return !m_messages.isEmpty(); }, 30000)) << fnPageUrl().toStdString();
    EXPECT_FALSE(m_pDialog->fnShareState().m_strAccessToken.empty()) << m_messages.front().toStdString();
    EXPECT_EQ(m_pDialog->fnShareState().m_strUserName, "demo");
    EXPECT_TRUE(m_messages.back().contains("without a photo list")) << m_messages.back().toStdString();
}

TEST_F(CSignInPaneTest, DenyLeavesTheUserSignedOut)
{
    fnSubmit("demo-pass", "deny");
    ASSERT_TRUE(fnPumpUntil([this] { return fnPageUrl().contains("error=access_denied"); }, 30000))
        << fnPageUrl().toStdString();
    fnPumpUntil([] { return false; }, 500); // give a wrongly started sign-in the time to show
    EXPECT_TRUE(m_pDialog->fnShareState().m_strAccessToken.empty());
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v1/oauth/token"), std::string::npos);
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
    ASSERT_TRUE(fnPumpUntil([&] { return focused; }, 5000));
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClick(target, Qt::Key_Return);
    ASSERT_TRUE(fnPumpUntil([this] { return !m_messages.isEmpty() || !m_pDialog->isVisible(); }, 30000))
        << fnPageUrl().toStdString();
    EXPECT_TRUE(m_pDialog->isVisible());
    EXPECT_EQ(m_pDialog->fnShareState().m_strUserName, "demo");
}

TEST_F(CSignInPaneTest, WrongPasswordStaysOnTheSignInPage)
{
    fnSubmit("wrong", "approve");
    ASSERT_TRUE(fnPumpUntil(
        [this] { return m_standIn.fnRequestLog().find("POST /oauth/") != std::string::npos; }, 30000));
    fnPumpUntil([] { return false; }, 500);
    EXPECT_TRUE(m_pDialog->fnShareState().m_strAccessToken.empty());
    EXPECT_TRUE(fnPageUrl().contains("/oauth/")) << fnPageUrl().toStdString();
}
// The whole window with an approving stand-in: a photo missing from its place stops the batch and
// keeps the window with a message; put back, Share sends what is missing, once, and the window ends.
TEST(CShareWindowTest, ShareAgainAfterAMissingPhotoSendsOnlyWhatIsMissing)
{
    CStandIn standIn(CStandInOptions{.m_strAutoApprove = "demo"});
    const std::filesystem::path dir = standIn.fnWorkDir();
    auto writePhoto = [&](const std::string& name, char fill) {
        std::ofstream(dir / name, std::ios::binary) << std::string(300000, fill) << name;
        return (dir / name).string();
    };
    const std::string first = writePhoto("first.jpg", 'a');
    const std::string second = (dir / "second.tif").string();
    const std::string third = writePhoto("third.png", 'c');
    std::ofstream(dir / "photos.ini")
        << "[Photos]\nPhotoNumber=3\nPhotoFileName0=" << first << "\nPhotoFileName1=" << second
        << "\nPhotoFileName2=" << third << "\n";
    CServiceConfig config;
    config.m_strApiBase = config.m_strWebBase = standIn.fnBaseUrl();
    config.m_strRedirectUri = standIn.fnBaseUrl() + "/en/";
    QStringList messages;
    fnSetMessageBoxHook([&](const QString& text, QMessageBox::Icon) { messages << text; });
    // The board page goes to a recording browser.
    std::filesystem::create_directory(dir / "bin");
    std::ofstream(dir / "bin/xdg-open")
        << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir / "opened").string() << "'\n";
    std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString((dir / "bin").string()) + ":" + path);

    CCorvalenDlg dialog(config, (dir / "photos.ini").string(), nullptr);
    dialog.fnCreate(nullptr, nullptr, 0);
    dialog.show();
    ASSERT_TRUE(fnPumpUntil([&] { return !messages.isEmpty(); }, 60000));
    EXPECT_TRUE(messages.back().contains(QString::fromStdString(second))) << messages.back().toStdString();
    EXPECT_EQ(standIn.fnPins().size(), 1u); // the batch stopped at the missing photo
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isEnabled());

    writePhoto("second.tif", 'b');
    auto* share = dialog.findChild<QAbstractButton*>(QStringLiteral("ctl1002"));
    ASSERT_NE(share, nullptr);
    share->click();
    ASSERT_TRUE(fnPumpUntil([&] { return !dialog.isVisible(); }, 60000));
    EXPECT_EQ(dialog.result(), 8);
    EXPECT_EQ(messages.size(), 1);
    std::vector<std::string> stored;
    for (const CStoredPin& pin : standIn.fnPins())
        stored.push_back(pin.m_strSha256);
    EXPECT_EQ(stored,
              (std::vector<std::string>{fnSha256File(first), fnSha256File(second), fnSha256File(third)}));
    fnSetMessageBoxHook({});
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
