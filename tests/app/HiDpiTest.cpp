// The windows on a 2x screen of 1280 x 1000 pixels (640 x 500 logical): main() sets
// QT_SCALE_FACTOR=2 and gives the offscreen platform that screen. Every skin image drawn
// must come at 2x, and the main window must fit the screen with Share on it.

#include "api/ServiceConfig.h"
#include "app/CorvalenRun.h"
#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"
#include "tests/support/FaultServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WindowTestSupport.h"
#include "ui/MessageBox.h"
#include "ui/ProgressDlg.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr int s_nRunBoundMs = 15000;

const CResourceBundle* fnBundle()
{
    return CResourceBundle::fnLoad(fnDefaultBundlePath());
}

// Every image a window of the toolkit draws from: its background, its buttons' and labels' images.
// Returns how many there were besides the background.
int fnExpectSkinsAt2x(const COrvaOptionPage& window)
{
    SCOPED_TRACE(window.objectName().toStdString());
    EXPECT_FALSE(window.fnBackground().isNull());
    EXPECT_EQ(window.fnBackground().devicePixelRatio(), 2.0);
    int images = 0;
    for (const COrvaButtonEx* button : window.findChildren<COrvaButtonEx*>()) {
        for (const QPixmap& image : button->fnImages()) {
            if (image.isNull())
                continue;
            ++images;
            EXPECT_EQ(image.devicePixelRatio(), 2.0) << button->objectName().toStdString();
        }
    }
    for (const COrvaStaticEx* label : window.findChildren<COrvaStaticEx*>()) {
        if (!label->pixmap().isNull()) {
            ++images;
            EXPECT_EQ(label->pixmap().devicePixelRatio(), 2.0) << label->objectName().toStdString();
        }
    }
    return images;
}

class CHiDpiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fnBundle()->fnIsLoaded()) << "ZudadAV.rcc must lie beside the test executable";
        ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "QT_SCALE_FACTOR=2 was not taken";
        m_config.m_strApiBase = m_api.fnBaseUrl();
        m_config.m_strWebBase = "http://127.0.0.1:9";
        m_config.m_strRedirectUri = "http://127.0.0.1:9/signed-in";
    }

    QStringList m_messages;
    CScopedMessageBoxHook m_hook{m_messages};
    CFaultServer m_api{{{"", EFault::Close, 0, "", -1}}};
    CServiceConfig m_config;
};

// 500 logical pixels are too few for the 720 of the window: the pane gives up height, Share stays
// whole on the screen.
TEST_F(CHiDpiTest, TheMainWindowFitsTheScreenWithShareOnIt)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    QRect screen, window, share, pane;
    QTimer::singleShot(0, &dialog, [&] {
        screen = dialog.screen()->availableGeometry();
        window = dialog.frameGeometry();
        share = dialog.findChild<COrvaButtonEx*>(fnControlName(1002))->geometry();
        pane = dialog.findChild<QWidget*>("browserPane")->geometry();
        EXPECT_EQ(fnExpectSkinsAt2x(dialog), 3); // Share; the close strip; the pane's Try again
        dialog.done(IDCLOSE);
    });
    QTimer::singleShot(s_nRunBoundMs, &dialog, [&dialog] { dialog.done(-1); });
    EXPECT_EQ(dialog.DoModal(), IDCLOSE);
    EXPECT_EQ(screen.height(), 500);
    EXPECT_LE(window.height(), screen.height());
    EXPECT_TRUE(screen.contains(window)) << "window " << window.y() << "+" << window.height();
    EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(share));
    EXPECT_EQ(share.size(), QSize(200, 44));
    EXPECT_LE(pane.bottom(), share.top());
    EXPECT_LT(pane.height(), 560);
}

TEST_F(CHiDpiTest, TheProgressWindowAndMessageBoxesDrawTheir2xSkins)
{
    QWidget parent;
    parent.show();
    CProgressDlg progress(fnBundle());
    ASSERT_TRUE(progress.fnCreate(&parent, nullptr));
    fnExpectSkinsAt2x(progress);
    // Drawn where the skin puts it: the accent line under the title, 44 pixels down (88 at 2x).
    const QImage drawn = progress.grab().toImage();
    ASSERT_EQ(drawn.devicePixelRatio(), 2.0);
    const QColor accent = drawn.pixelColor(400, 89);
    EXPECT_GT(accent.red(), 180) << accent.name().toStdString();
    EXPECT_LT(accent.green(), 60) << accent.name().toStdString();
    for (QMessageBox::Icon icon : {QMessageBox::Warning, QMessageBox::Information}) {
        CMessageBoxDlg box(fnBundle(), QStringLiteral("Log In, Please."), icon, &parent);
        ASSERT_TRUE(box.fnCreate(nullptr, nullptr));
        EXPECT_EQ(fnExpectSkinsAt2x(box), 2); // the OK strip, the icon
        ASSERT_TRUE(box.fnIconLabel());
        EXPECT_EQ(box.fnIconLabel()->pixmap().devicePixelRatio(), 2.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // One screen of 1280 x 1000 pixels; QT_SCALE_FACTOR=2 makes it 640 x 500 logical pixels.
    CTempDir folder("corvalen-hidpi");
    const std::string config = folder.fnPath("screen.json");
    QFile file(QString::fromStdString(config));
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"screens": [{"name": "Screen", "x": 0, "y": 0, "width": 1280, "height": 1000,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    ::setenv("QT_SCALE_FACTOR", "2", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
