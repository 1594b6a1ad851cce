// The main share window and the progress window inside the test process, under the offscreen
// platform, with the resource bundle beside the test executable. Message boxes are captured
// through the message-box hook; the service is the scripted loopback server, closing every
// connection and counting them.

#include "api/ServiceConfig.h"
#include "app/CorvalenRun.h"
#include "instance/SingleInstance.h"
#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaProgBar.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"
#include "tests/support/Environment.h"
#include "tests/support/FaultServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/ProgressDlg.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace {

// Bounds that end a stuck test instead of letting it hang; a healthy case needs a fraction.
constexpr int s_nRunBoundMs = 15000;
constexpr int s_nWaitBoundMs = 5000;
constexpr int s_nNoResult = -1;

// Runs the dialog modally, as start-up does, and performs the action once its loop runs. A
// watchdog ends a loop that the action did not end.
int fnRunModal(COrvaOptionPage& dialog, const std::function<void()>& action)
{
    QTimer::singleShot(0, &dialog, action);
    QTimer::singleShot(s_nRunBoundMs, &dialog, [&dialog] { dialog.done(s_nNoResult); });
    return dialog.DoModal();
}

// Delivers a key press the way the window system does: to the active window's focus widget.
void fnPressKey(QWidget& window, Qt::Key key)
{
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, s_nWaitBoundMs))
        ADD_FAILURE() << "the window never became active";
    QTest::keyClick(window.windowHandle(), key);
}

template <class T> T* fnFind(QWidget& window, int id)
{
    T* control = window.findChild<T*>(fnControlName(id));
    if (!control)
        ADD_FAILURE() << "no control " << fnControlName(id).toStdString();
    return control;
}

const CResourceBundle& fnBundle()
{
    const CResourceBundle* bundle = CResourceBundle::fnLoad(fnDefaultBundlePath());
    return *bundle;
}

// Every message box shown during a test, in order.
class CWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fnBundle().fnIsLoaded()) << "ZudadAV.rcc must lie beside the test executable";
    }

    QStringList m_messages;
    CScopedMessageBoxHook m_hook{m_messages};
};

// ---- percentage text -------------------------------------------------------------------------

struct CPercentCase
{
    int m_nPos;
    int m_nMin;
    int m_nMax;
    const char* m_szText;
};

void PrintTo(const CPercentCase& c, std::ostream* os)
{
    *os << c.m_nPos << " in " << c.m_nMin << ".." << c.m_nMax << " shows " << c.m_szText;
}

class CPercentTextTest : public ::testing::TestWithParam<CPercentCase>
{
};

TEST_P(CPercentTextTest, TruncatesTheQuotientTimesHundred)
{
    const CPercentCase& c = GetParam();
    EXPECT_EQ(fnPercentText(c.m_nPos, c.m_nMin, c.m_nMax).toStdString(), c.m_szText);
}

// 29 / 100 * 100 is 28.999… in double precision, so the quotient must come first.
INSTANTIATE_TEST_SUITE_P(Positions, CPercentTextTest,
                         ::testing::Values(CPercentCase{0, 0, 3, "0%"}, CPercentCase{1, 0, 3, "33%"},
                                           CPercentCase{2, 0, 3, "66%"}, CPercentCase{3, 0, 3, "100%"},
                                           CPercentCase{29, 0, 100, "28%"}, CPercentCase{57, 0, 100, "56%"},
                                           CPercentCase{58, 0, 100, "57%"}, CPercentCase{29, 0, 50, "57%"},
                                           CPercentCase{0, 0, 1, "0%"}, CPercentCase{6, 5, 8, "33%"},
                                           CPercentCase{7, 5, 8, "66%"}),
                         [](const auto& info) {
                             const CPercentCase& c = info.param;
                             return "Pos" + std::to_string(c.m_nPos) + "In" + std::to_string(c.m_nMin) +
                                    "To" + std::to_string(c.m_nMax);
                         });

// ---- progress window -------------------------------------------------------------------------

// A progress window created the way a batch creates it, over a parent that is not at the origin.
class CProgressDlgTest : public CWindowTest
{
protected:
    void SetUp() override
    {
        CWindowTest::SetUp();
        m_parent.setGeometry(237, 141, 600, 700);
        m_parent.show();
        m_pDialog = new CProgressDlg(&fnBundle());
        ASSERT_TRUE(m_pDialog->fnCreate(&m_parent, nullptr));
    }

    void TearDown() override
    {
        delete m_pDialog;
        CWindowTest::TearDown();
    }

    QWidget m_parent;
    CProgressDlg* m_pDialog = nullptr;
};

TEST_F(CProgressDlgTest, InitialisesFromTheBundle)
{
    EXPECT_EQ(m_pDialog->objectName(), "progressDialog");
    const COrvaStaticEx* message = fnFind<COrvaStaticEx>(*m_pDialog, 1009);
    const COrvaStaticEx* percent = fnFind<COrvaStaticEx>(*m_pDialog, 1010);
    const COrvaButtonEx* cancel = fnFind<COrvaButtonEx>(*m_pDialog, 1012);
    const COrvaProgBar* bar = fnFind<COrvaProgBar>(*m_pDialog, 1008);
    ASSERT_TRUE(message && percent && cancel && bar);
    ASSERT_FALSE(fnBundle().fnString(6101).isEmpty());
    EXPECT_EQ(message->text(), fnBundle().fnString(6101));
    EXPECT_EQ(percent->text(), "0%");
    EXPECT_EQ(m_pDialog->fnBar(), bar);
    EXPECT_FALSE(bar->isTextVisible());

    m_pDialog->show();
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(CProgressDlgTest, PercentLabelFollowsThePosition)
{
    const COrvaStaticEx* percent = fnFind<COrvaStaticEx>(*m_pDialog, 1010);
    ASSERT_TRUE(percent);
    m_pDialog->m_nMin = 0;
    m_pDialog->m_nMax = 3;
    m_pDialog->fnSetPercent(2);
    EXPECT_EQ(percent->text(), "66%");
}

// Placed when shown, by the toolkit over its parent (the window system's transient parent), not
// moved there by hand: Wayland ignores a window's own moves.
TEST_F(CProgressDlgTest, IsCentredOnItsParentWhenShown)
{
    m_pDialog->show();
    ASSERT_TRUE(m_pDialog->windowHandle());
    EXPECT_EQ(m_pDialog->windowHandle()->transientParent(), m_parent.windowHandle());
    // Qt allows for a window frame it guesses: the middle, give or take that.
    EXPECT_LE((m_pDialog->geometry().center() - m_parent.geometry().center()).manhattanLength(), 60);
}

TEST_F(CProgressDlgTest, EnterEscAndCloseRequestsLeaveItOpen)
{
    m_pDialog->show();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        fnPressKey(*m_pDialog, key);
        EXPECT_TRUE(m_pDialog->isVisible()) << "key " << key;
    }
    EXPECT_FALSE(m_pDialog->close());
    EXPECT_TRUE(m_pDialog->isVisible());
    EXPECT_EQ(m_pDialog->result(), 0);
    EXPECT_TRUE(m_messages.isEmpty());
}

// A larger desktop font: the message grows instead of being cut off in its 44 pixels, and the
// bar and the window's bottom move down with it.
TEST_F(CProgressDlgTest, TheMessageGrowsWithALargerFont)
{
    const QFont normal = QApplication::font();
    QFont large = normal;
    large.setPixelSize(28);
    QApplication::setFont(large);
    CProgressDlg dialog(&fnBundle());
    ASSERT_TRUE(dialog.fnCreate(&m_parent, nullptr));
    dialog.fnSetLine(QStringLiteral("Photo 1 of 3 \u00B7 scan.tif \u00B7 1 MiB of 3 MiB"));
    QApplication::setFont(normal);
    const COrvaStaticEx* message = fnFind<COrvaStaticEx>(dialog, 1009);
    const COrvaProgBar* bar = fnFind<COrvaProgBar>(dialog, 1008);
    ASSERT_TRUE(message && bar);
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_GT(message->height(), 44);
    EXPECT_LE(message->geometry().bottom(), bar->geometry().top());
    EXPECT_TRUE(dialog.rect().contains(bar->geometry()));
}

// What assistive tools hear: the window's name, and the bar's count of photos as words.
TEST_F(CProgressDlgTest, NamesItselfAndSaysHowManyPhotosAreDone)
{
    m_pDialog->m_nMin = 0;
    m_pDialog->m_nMax = 3;
    m_pDialog->fnSetPercent(2);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(m_pDialog);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(m_pDialog->fnBar());
    ASSERT_TRUE(window && bar);
    EXPECT_EQ(window->text(QAccessible::Name), "Uploading photos");
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    EXPECT_FALSE(bar->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(bar->text(QAccessible::Description), "2 of 3 photos");
}

// ---- main window -----------------------------------------------------------------------------

// The main window against an API that closes every connection without a word, counting them: a
// request the window should not make shows up there and fails fast instead of waiting for a
// reply. The sign-in pages come from a closed loopback port, so the pane makes no connection the
// test would count.
class CCorvalenDlgTest : public CWindowTest
{
protected:
    void SetUp() override
    {
        CWindowTest::SetUp();
        m_config.m_strApiBase = m_api.fnBaseUrl();
        m_config.m_strWebBase = "http://127.0.0.1:9";
        m_config.m_strRedirectUri = "http://127.0.0.1:9/signed-in";
    }

    CFaultServer m_api{{{"", EFault::Close, 0, "", -1}}};
    CServiceConfig m_config;
};

TEST_F(CCorvalenDlgTest, ShowsTheBundleTitleAndItsControls)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    QString title;
    int nTitlePixels = 0;
    bool bPane = false;
    const int nResult = fnRunModal(dialog, [&] {
        if (const COrvaStaticEx* label = fnFind<COrvaStaticEx>(dialog, 5003)) {
            title = label->text();
            nTitlePixels = label->font().pixelSize();
        }
        bPane = dialog.findChild<QWidget*>("browserPane") != nullptr;
        dialog.done(IDCLOSE);
    });
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_EQ(dialog.objectName(), "mainWindow");
    EXPECT_EQ(dialog.windowTitle(), "Pinterest");
    ASSERT_FALSE(fnBundle().fnString(6008).isEmpty());
    EXPECT_EQ(title, fnBundle().fnString(6008));
    // The label font's size is string 6000 of the bundle.
    const int nFontSize = fnBundle().fnString(6000).toInt();
    ASSERT_GT(nFontSize, 0);
    EXPECT_EQ(nTitlePixels, nFontSize);
    EXPECT_TRUE(bPane);
}

// Every control is named for assistive tools: the close button has no words of its own on the skin.
TEST_F(CCorvalenDlgTest, EveryControlHasAnAccessibleName)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    std::map<std::string, std::string> names;
    fnRunModal(dialog, [&] {
        const auto name = [](QWidget* widget) {
            QAccessibleInterface* accessible =
                widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
            return accessible ? accessible->text(QAccessible::Name).toStdString() : std::string("(none)");
        };
        names["close"] = name(fnFind<COrvaButtonEx>(dialog, 1003));
        names["share"] = name(fnFind<COrvaButtonEx>(dialog, 1002));
        names["title"] = name(fnFind<COrvaStaticEx>(dialog, 5003));
        names["pane"] = name(dialog.findChild<QWidget*>("browserPane"));
        dialog.done(IDCLOSE);
    });
    EXPECT_EQ(names["close"], "Close");
    EXPECT_EQ(names["share"], "Share");
    EXPECT_EQ(names["title"], fnBundle().fnString(6008).toStdString());
    EXPECT_EQ(names["pane"], "Sign-in page");
}

TEST_F(CCorvalenDlgTest, ShareBeforeSignInOnlyAsksToLogIn)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    const int nResult = fnRunModal(dialog, [&] {
        if (COrvaButtonEx* share = fnFind<COrvaButtonEx>(dialog, 1002))
            share->click();
        dialog.done(IDCLOSE);
    });
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_EQ(m_messages, QStringList{"Log In, Please."});
    EXPECT_EQ(m_api.fnConnections(), 0);
    EXPECT_TRUE(run.fnShareState().m_strAccessToken.empty());
}

TEST_F(CCorvalenDlgTest, CloseButtonEndsWithCloseResultAndNoRequest)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    const int nResult = fnRunModal(dialog, [&] {
        if (COrvaButtonEx* close = fnFind<COrvaButtonEx>(dialog, 1003))
            close->click();
    });
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_api.fnConnections(), 0);
}

// The window made active, as the window system does before a key reaches it.
void fnActivate(QWidget& window)
{
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, s_nWaitBoundMs))
        ADD_FAILURE() << "the window never became active";
}

struct CKeyCase
{
    const char* m_szName;
    Qt::Key m_eKey;
};

void PrintTo(const CKeyCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

// Keys on the main window: the skinned buttons are not auto-default, so Enter reaches the window;
// it presses the focused button and never ends the window.
class CCorvalenDlgKeyTest : public CCorvalenDlgTest, public ::testing::WithParamInterface<CKeyCase>
{
};

// With a sign-in in hand, Share asks the service for the board: the scripted server sees the
// connection, closes it, and the failure is shown in the window that stays open.
TEST_P(CCorvalenDlgKeyTest, PressesTheFocusedShareAndTheWindowStays)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    run.fnShareState().m_strAccessToken = "token";
    CCorvalenDlg& dialog = run.fnDialog();
    bool bOpen = false;
    const int nResult = fnRunModal(dialog, [&] {
        fnActivate(dialog);
        if (COrvaButtonEx* share = fnFind<COrvaButtonEx>(dialog, 1002))
            share->setFocus();
        QTest::keyClick(dialog.windowHandle(), GetParam().m_eKey);
        bOpen = dialog.isVisible();
        dialog.done(IDCLOSE);
    });
    EXPECT_TRUE(bOpen);
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_GT(m_api.fnConnections(), 0);
    EXPECT_EQ(m_messages.size(), 1) << m_messages.join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, CCorvalenDlgKeyTest,
                         ::testing::Values(CKeyCase{"Return", Qt::Key_Return},
                                           CKeyCase{"KeypadEnter", Qt::Key_Enter},
                                           CKeyCase{"Space", Qt::Key_Space}),
                         [](const auto& info) { return std::string(info.param.m_szName); });

class CCorvalenDlgEnterTest : public CCorvalenDlgTest, public ::testing::WithParamInterface<CKeyCase>
{
};

// Enter with no button focused used to end the window with IDOK; now it changes nothing.
TEST_P(CCorvalenDlgEnterTest, WithNothingFocusedChangesNothing)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    bool bOpen = false;
    const int nResult = fnRunModal(dialog, [&] {
        fnActivate(dialog);
        if (QWidget* focused = dialog.focusWidget())
            focused->clearFocus();
        QTest::keyClick(dialog.windowHandle(), GetParam().m_eKey);
        bOpen = dialog.isVisible();
        dialog.done(IDCLOSE);
    });
    EXPECT_TRUE(bOpen);
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_api.fnConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, CCorvalenDlgEnterTest,
                         ::testing::Values(CKeyCase{"Return", Qt::Key_Return},
                                           CKeyCase{"KeypadEnter", Qt::Key_Enter}),
                         [](const auto& info) { return std::string(info.param.m_szName); });

// Esc is the close button's key (it used to end the window with IDCANCEL).
TEST_F(CCorvalenDlgTest, EscapeWhenIdleClosesLikeTheCloseButton)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    const int nResult = fnRunModal(dialog, [&] {
        fnActivate(dialog);
        if (COrvaButtonEx* share = fnFind<COrvaButtonEx>(dialog, 1002))
            share->setFocus();
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape);
    });
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_EQ(m_api.fnConnections(), 0);
}

// While Share waits for the service (its reply drips in), Esc is ignored like a close request.
TEST_F(CCorvalenDlgTest, EscapeWhileSharingIsIgnored)
{
    m_api.fnSetRules({{"", EFault::Drip, 200, std::string(20, ' '), -1}});
    CCorvalenRun run(m_config, std::string(), nullptr);
    run.fnShareState().m_strAccessToken = "token";
    CCorvalenDlg& dialog = run.fnDialog();
    bool bPressed = false;
    bool bOpenAfterEscape = false;
    QTimer escape;
    escape.setInterval(20);
    QObject::connect(&escape, &QTimer::timeout, &dialog, [&] {
        if (bPressed || m_api.fnRequestLines().empty())
            return;
        bPressed = true;
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape);
        bOpenAfterEscape = dialog.isVisible();
    });
    const int nResult = fnRunModal(dialog, [&] {
        fnActivate(dialog);
        escape.start();
        if (COrvaButtonEx* share = fnFind<COrvaButtonEx>(dialog, 1002))
            share->click();
        escape.stop();
        dialog.done(IDOK);
    });
    EXPECT_TRUE(bPressed) << "Share ended before Esc could be pressed";
    EXPECT_TRUE(bOpenAfterEscape);
    EXPECT_EQ(nResult, IDOK);
}

// The keyboard starts on the sign-in page; once signed in (the pane becomes a still picture), on Share.
TEST_F(CCorvalenDlgTest, FirstFocusIsThePaneThenShare)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    bool bOnPane = false;
    bool bOnShare = false;
    fnRunModal(dialog, [&] {
        fnActivate(dialog);
        const QWidget* pane = dialog.findChild<QWidget*>("browserPane");
        bOnPane = pane && dialog.focusWidget() &&
                  (pane == dialog.focusWidget() || pane->isAncestorOf(dialog.focusWidget()));
        static_cast<IShareControllerView&>(dialog).fnSignedIn();
        bOnShare = dialog.focusWidget() == fnFind<COrvaButtonEx>(dialog, 1002);
        dialog.done(IDCLOSE);
    });
    EXPECT_TRUE(bOnPane);
    EXPECT_TRUE(bOnShare);
}

// The focused skinned button shows a ring: at least as many pixels as a 2-pixel band along its face
// change, each by a contrast of 3:1 or more (WCAG 2.2 focus appearance).
TEST_F(CCorvalenDlgTest, FocusedButtonsDrawAVisibleRing)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    const auto luminance = [](QRgb rgb) {
        const auto channel = [](int value) {
            const double c = value / 255.0;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
    };
    const auto contrast = [&](QRgb a, QRgb b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    std::vector<std::pair<int, int>> counts; // contrasting pixels, pixels needed
    fnRunModal(dialog, [&] {
        fnActivate(dialog);
        for (int id : {1002, 1003}) {
            COrvaButtonEx* button = fnFind<COrvaButtonEx>(dialog, id);
            if (!button)
                continue;
            dialog.setFocus();
            const QImage plain = dialog.grab(button->geometry()).toImage();
            button->setFocus();
            const QImage focused = dialog.grab(button->geometry()).toImage();
            int n = 0;
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x)
                    n += contrast(plain.pixel(x, y), focused.pixel(x, y)) >= 3.0;
            // 2 pixels along the button's face, a rectangle with half-round ends.
            const double radius = std::min(button->width(), button->height()) / 2.0;
            const double perimeter = 2.0 * (button->width() + button->height()) - (8 - 2 * M_PI) * radius;
            counts.emplace_back(n, static_cast<int>(2 * perimeter));
        }
        dialog.done(IDCLOSE);
    });
    ASSERT_EQ(counts.size(), 2u);
    for (const auto& [n, needed] : counts)
        EXPECT_GE(n, needed);
}

TEST_F(CCorvalenDlgTest, CloseRequestOfTheWindowSystemEndsWithCancel)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    const int nResult = fnRunModal(dialog, [&] { dialog.close(); });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(m_api.fnConnections(), 0);
}

// A raise request from a second start reaches the window only once it has initialised, and
// then brings a minimised window back.
TEST_F(CCorvalenDlgTest, RaiseRequestRestoresTheWindowOnceItIsUp)
{
    CTempDir folder("corvalen-window");
    ASSERT_TRUE(std::filesystem::is_directory(folder.fnDir()));
    CScopedEnv runtimeDir("CORVALEN_RUNTIME_DIR", folder.fnPath("instance"));
    CSingleInstance instance;
    ASSERT_EQ(instance.fnAcquire(), CSingleInstance::ERole::First);

    CCorvalenRun run(m_config, std::string(), &instance);
    CCorvalenDlg& dialog = run.fnDialog();
    EXPECT_FALSE(CSingleInstance::fnSignalRunning(false)) << "listening before the window is up";
    bool bMinimised = false;
    bool bRestored = false;
    const int nResult = fnRunModal(dialog, [&] {
        dialog.showMinimized();
        bMinimised = dialog.isMinimized();
        EXPECT_TRUE(CSingleInstance::fnSignalRunning(false));
        bRestored =
            fnPumpUntil([&] { return !dialog.isMinimized(); }, std::chrono::milliseconds(s_nWaitBoundMs));
        dialog.done(IDCLOSE);
    });
    EXPECT_EQ(nResult, IDCLOSE);
    EXPECT_TRUE(bMinimised);
    EXPECT_TRUE(bRestored);
}

} // namespace

int main(int argc, char** argv)
{
    // The browser pane needs shared GL contexts set before the application exists, and its
    // sandbox cannot run as root.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
