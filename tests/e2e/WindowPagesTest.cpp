// The main window's own pages, in process under the offscreen platform against the real stand-in:
// connecting an app on the connect page, the page that says the service cannot be reached, and the
// photo chooser of a run started without photos.

#include "app/CorvalenRun.h"
#include "tests/support/Environment.h"
#include "tests/support/FaultServer.h"
#include "tests/support/StandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/ConnectPage.h"
#include "ui/HtmlDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kClient = "77001";
constexpr const char* kSecret = "pages-secret";

// The control of the window with the accessible name, visible or not; fails the test when missing.
template <class T> T* fnByName(QWidget& window, const QString& name)
{
    const QList<T*> all = window.findChildren<T*>();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](T* c) { return c->accessibleName() == name; });
    if (found == all.end()) {
        ADD_FAILURE() << "no control named " << name.toStdString();
        return nullptr;
    }
    return *found;
}

mode_t fnMode(const fs::path& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A window on v5, run as start-up runs it, with messages and opened board pages written down.
class CWindowPagesTest : public testing::Test
{
protected:
    explicit CWindowPagesTest(CStandInOptions options = {.m_strAutoApprove = "demo"})
        : m_standIn(fnWithClient(std::move(options)))
    {
        fnWriteRecordingOpener(m_files.fnDir() / "bin", m_files.fnDir() / "opened");
        m_config.m_eApi = EServiceApi::V5;
        m_config.m_strClientId = kClient;
        m_config.m_strClientSecret = kSecret;
        m_config.m_strApiBase = m_config.m_strWebBase = m_standIn.fnBaseUrl();
        m_config.m_strRedirectUri = m_standIn.fnBaseUrl() + "/en/";
    }
    void TearDown() override { m_pRun.reset(); }

    static CStandInOptions fnWithClient(CStandInOptions options)
    {
        options.m_extraArgs.insert(options.m_extraArgs.end(),
                                   {"--client", std::string(kClient) + ":" + kSecret});
        return options;
    }

    CCorvalenDlg& fnOpen(CPhotoSource photos)
    {
        m_pRun = std::make_unique<CCorvalenRun>(m_config, std::move(photos), nullptr);
        CCorvalenDlg& dialog = m_pRun->fnDialog();
        dialog.fnCreate(nullptr, nullptr);
        dialog.show();
        return dialog;
    }

    std::string fnJpeg(const std::string& name, unsigned seed)
    {
        return m_files.fnWrite(name, std::string("\xFF\xD8\xFF\xE0", 4) + fnRandomBytes(100000, seed));
    }

    std::vector<std::string> fnPinHashes() const
    {
        std::vector<std::string> hashes;
        for (const CStoredPin& pin : m_standIn.fnPins())
            hashes.push_back(pin.m_strSha256);
        return hashes;
    }

    CStandIn m_standIn;
    CTempDir m_files{"corvalen-pages"};
    const char* m_pszPath = std::getenv("PATH");
    CScopedEnv m_path{"PATH", m_files.fnPath("bin") + ":" + (m_pszPath ? m_pszPath : "/usr/bin:/bin")};
    CScopedEnv m_configHome{"XDG_CONFIG_HOME", m_files.fnPath("config")};
    CServiceConfig m_config;
    QStringList m_messages;
    CScopedMessageBoxHook m_hook{m_messages};
    std::unique_ptr<CCorvalenRun> m_pRun;
};

// ---- the connect page ------------------------------------------------------------------------

// No app: the connect page shows, and no browser pane is made for it. A wrong redirect URI is
// named beside its field and nothing is written; the right values are kept in the settings file
// (private, the rest of it kept), and the sign-in page is asked for with the app's id.
TEST_F(CWindowPagesTest, ConnectPageKeepsTheAppAndSignsInWithIt)
{
    CFaultServer web({}, m_standIn.fnPort()); // passes everything on, writing down request lines
    m_config.m_strClientId.clear();
    m_config.m_strClientSecret.clear();
    m_config.m_strWebBase = web.fnBaseUrl();
    const fs::path file = m_files.fnDir() / "config" / "corvalen" / "corvalen.conf";
    const std::string before =
        "; notes of mine\n[Service]\nApiUrl=https://api.example.test\n\n[Other]\nKeep=1\n";
    m_files.fnWrite("config/corvalen/corvalen.conf", before);
    fs::permissions(file, fs::perms(0644));

    CCorvalenDlg& dialog = fnOpen(CPhotoSource());
    ASSERT_NE(dialog.fnConnectPage(), nullptr);
    ASSERT_TRUE(fnPumpUntil([&] { return dialog.fnConnectPage()->isVisible(); }, 10s));
    EXPECT_EQ(dialog.fnHtmlDlg(), nullptr);
    QLineEdit* id = fnByName<QLineEdit>(dialog, "App id");
    QLineEdit* secret = fnByName<QLineEdit>(dialog, "App secret");
    QLineEdit* redirect = fnByName<QLineEdit>(dialog, "Redirect URI");
    QAbstractButton* connect = fnByName<QAbstractButton>(dialog, "Connect");
    ASSERT_TRUE(id && secret && redirect && connect);
    EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
    const auto* redirectProblem = dialog.findChild<QLabel*>("redirectUriProblem");
    ASSERT_NE(redirectProblem, nullptr);

    id->setText(kClient);
    secret->setText(kSecret);
    redirect->setText("http://example.test/en/");
    connect->click();
    EXPECT_TRUE(redirectProblem->isVisible());
    EXPECT_TRUE(redirectProblem->text().contains("must use https://"))
        << redirectProblem->text().toStdString();
    EXPECT_EQ(fnReadFile(file), before);
    EXPECT_TRUE(dialog.fnConnectPage()->isVisible());
    EXPECT_TRUE(web.fnRequestLines().empty());

    const std::string redirectUri = m_standIn.fnBaseUrl() + "/en/";
    redirect->setText(QString::fromStdString(redirectUri));
    connect->click();
    EXPECT_FALSE(redirectProblem->isVisible());
    EXPECT_EQ(fnReadFile(file), "; notes of mine\n[Service]\nApiUrl=https://api.example.test\nClientId=" +
                                    std::string(kClient) + "\nClientSecret=" + kSecret +
                                    "\nRedirectUri=" + redirectUri + "\n\n[Other]\nKeep=1\n");
    EXPECT_EQ(fnMode(file), 0600u);
    EXPECT_EQ(fnMode(file.parent_path()), 0700u);
    EXPECT_FALSE(dialog.fnConnectPage()->isVisible());
    const auto asked = [&] {
        const std::vector<std::string> lines = web.fnRequestLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("GET /oauth/?") && line.find("client_id=77001&") != std::string::npos;
        });
    };
    EXPECT_TRUE(fnPumpUntil(asked, 30s));
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.front().toStdString();
}

// ---- the service cannot be reached -----------------------------------------------------------

// The service's address on a port where nothing listens: the pane says which host cannot be
// reached, and Share says the same. The service back, Try again signs in and pins.
TEST_F(CWindowPagesTest, UnreachableServiceIsSaidAndTryAgainSignsInAndPins)
{
    const std::vector<std::string> photos = {fnJpeg("a.jpg", 1), fnJpeg("b.jpg", 2)};
    m_standIn.fnStop();
    CCorvalenDlg& dialog = fnOpen(CPhotoSource::fnPhotos(photos));
    const auto* problem = dialog.findChild<QLabel*>("problemText");
    ASSERT_NE(problem, nullptr);
    ASSERT_TRUE(fnPumpUntil([&] { return problem->isVisible(); }, 10s));
    const QString said = problem->text();
    EXPECT_TRUE(said.startsWith("Corvalen cannot reach 127.0.0.1: it refused the connection"))
        << said.toStdString();
    EXPECT_FALSE(dialog.fnHtmlDlg()->fnView()->isVisible());
    QAbstractButton* tryAgain = fnByName<QAbstractButton>(dialog, "Try again");
    ASSERT_NE(tryAgain, nullptr);
    EXPECT_TRUE(tryAgain->isVisible());

    if (auto* share = dialog.findChild<QAbstractButton*>(QStringLiteral("ctl1002")))
        share->click();
    EXPECT_EQ(m_messages, QStringList{said});

    m_standIn.fnStart();
    tryAgain->click();
    ASSERT_TRUE(fnPumpUntil([&] { return !dialog.isVisible(); }, 60s)) << m_messages.join('\n').toStdString();
    EXPECT_EQ(dialog.result(), CShareController::kDialogDone);
    EXPECT_EQ(fnPinHashes(), (std::vector<std::string>{fnSha256File(photos[0]), fnSha256File(photos[1])}));
    EXPECT_EQ(fnOpenedUrls(m_files.fnDir() / "opened").size(), 1u);
}

// ---- the photo chooser -----------------------------------------------------------------------

// Started without photos, the chooser asks for them once signed in; the two chosen go in order.
TEST_F(CWindowPagesTest, ChosenPhotosArePinnedInOrder)
{
    const std::vector<std::string> photos = {fnJpeg("z-first.jpg", 1), fnJpeg("a-second.jpg", 2)};
    std::vector<CPhotoChooserRequest> requests;
    CScopedPhotoChooserHook chooser([&](const CPhotoChooserRequest& request) {
        requests.push_back(request);
        return QStringList{QString::fromStdString(photos[0]), QString::fromStdString(photos[1])};
    });
    CCorvalenDlg& dialog = fnOpen(CPhotoSource());
    ASSERT_TRUE(fnPumpUntil([&] { return !dialog.isVisible(); }, 60s)) << m_messages.join('\n').toStdString();
    EXPECT_EQ(dialog.result(), CShareController::kDialogDone);
    EXPECT_EQ(fnPinHashes(), (std::vector<std::string>{fnSha256File(photos[0]), fnSha256File(photos[1])}));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].m_strTitle, "Choose photos to share");
    for (const char* pattern : {"*.jpg", "*.jpeg", "*.png", "*.tif", "*.tiff"})
        EXPECT_TRUE(requests[0].m_strFilter.contains(pattern)) << pattern;
    EXPECT_TRUE(requests[0].m_bSeveral);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    EXPECT_TRUE(requests[0].m_strFolder == pictures || requests[0].m_strFolder == QDir::homePath())
        << requests[0].m_strFolder.toStdString();
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.front().toStdString();
}

// Cancelled, the chooser leaves the window open and sends nothing; Share opens it again.
TEST_F(CWindowPagesTest, CancelledChooserKeepsTheWindowAndShareAsksAgain)
{
    int asked = 0;
    CScopedPhotoChooserHook chooser([&](const CPhotoChooserRequest&) {
        ++asked;
        return QStringList();
    });
    CCorvalenDlg& dialog = fnOpen(CPhotoSource());
    ASSERT_TRUE(fnPumpUntil([&] { return asked == 1; }, 60s)) << m_messages.join('\n').toStdString();
    // The cancelled chooser has returned, and with it the Share that opened it.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.front().toStdString();

    auto* share = dialog.findChild<QAbstractButton*>(QStringLiteral("ctl1002"));
    ASSERT_NE(share, nullptr);
    share->click();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(m_standIn.fnPins().empty());
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v5/pins"), std::string::npos);
    EXPECT_EQ(m_standIn.fnRequestLog().find("/v5/boards"), std::string::npos);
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
