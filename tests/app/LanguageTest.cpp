// The windows in German: the test runs with LANGUAGE=de (main sets it) and installs the program's
// translations as start-up does; the service is the scripted loopback server, closing every
// connection. The English texts themselves are what every other test asserts.

#include "api/ServiceConfig.h"
#include "app/CorvalenRun.h"
#include "controller/BatchProgress.h"
#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaProgBar.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"
#include "signin/PageFailure.h"
#include "tests/support/FaultServer.h"
#include "tests/support/WindowTestSupport.h"
#include "translations/Tr.h"
#include "translations/Translations.h"
#include "ui/ProgressDlg.h"

#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

constexpr int s_nRunBoundMs = 15000;

const CResourceBundle& fnBundle()
{
    return *CResourceBundle::fnLoad(fnDefaultBundlePath());
}

// fnFill fills after translation, so a translation may move the arguments; an argument's own
// "%1" is not filled again.
TEST(CFillTest, FillsEachPlaceOnceInAnyOrder)
{
    EXPECT_EQ(fnFill("%2 von %1", {"a", "b"}), "b von a");
    EXPECT_EQ(fnFill("chmod 600 %1 (%1)", {"/x"}), "chmod 600 /x (/x)");
    EXPECT_EQ(fnFill("%1 and %2", {"%2", "b"}), "%2 and b");
    EXPECT_EQ(fnFill("100% of %1, %3", {"a"}), "100% of a, %3");
}

// Texts made in the logic layers for the window's pages and lines: each in German, its parts
// filled in the German order.
TEST(CGermanTextTest, ThePagesAndLinesOfTheLogicLayersAreInGerman)
{
    CPageFailure refused;
    refused.m_strHost = "api.example";
    refused.m_nCode = -102;
    EXPECT_EQ(fnUnreachableText(refused),
              "Corvalen kann api.example nicht erreichen: der Server hat die Verbindung abgelehnt.");
    EXPECT_EQ(fnCheckApp({"", "secret", "http://127.0.0.1:9/signed-in"}).m_strClientId,
              "Die App-ID wird ben\u00F6tigt.");
    const auto now = std::chrono::steady_clock::now();
    CBatchProgress batch;
    batch.fnBeginBatch(2);
    batch.fnBeginPhoto(0, "/scans/glacier-01.tif");
    batch.fnPreparing();
    EXPECT_EQ(batch.fnLine(now), "glacier-01.tif wird f\u00FCr den Dienst vorbereitet\u2026");
    batch.fnWaiting(5, now);
    EXPECT_EQ(batch.fnLine(now),
              "Der Dienst bittet Corvalen zu warten (zu viele Anfragen); neuer Versuch in 5 s.");
}

class CGermanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fnBundle().fnIsLoaded()) << "ZudadAV.rcc must lie beside the test executable";
        m_config.m_strApiBase = m_api.fnBaseUrl();
        m_config.m_strWebBase = "http://127.0.0.1:9";
        m_config.m_strRedirectUri = "http://127.0.0.1:9/signed-in";
    }

    QStringList m_messages;
    CScopedMessageBoxHook m_hook{m_messages};
    CFaultServer m_api{{{"", EFault::Close, 0, "", -1}}};
    CServiceConfig m_config;
};

// The main window's title, its buttons' names, and the message Share gives before a sign-in.
TEST_F(CGermanTest, TheMainWindowAndItsMessageAreInGerman)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    CCorvalenDlg& dialog = run.fnDialog();
    QString title, share, close;
    QTimer::singleShot(0, &dialog, [&] {
        title = dialog.findChild<COrvaStaticEx*>(fnControlName(5003))->text();
        auto* shareButton = dialog.findChild<COrvaButtonEx*>(fnControlName(1002));
        share = QAccessible::queryAccessibleInterface(shareButton)->text(QAccessible::Name);
        close = QAccessible::queryAccessibleInterface(dialog.findChild<COrvaButtonEx*>(fnControlName(1003)))
                    ->text(QAccessible::Name);
        shareButton->click();
        dialog.done(IDCLOSE);
    });
    QTimer::singleShot(s_nRunBoundMs, &dialog, [&dialog] { dialog.done(-1); });
    EXPECT_EQ(dialog.DoModal(), IDCLOSE);
    EXPECT_EQ(title, QString::fromUtf8("Teilen Sie Ihre Scans auf Pinterest"));
    EXPECT_EQ(share, "Teilen");
    EXPECT_EQ(close, QString::fromUtf8("Schließen"));
    EXPECT_EQ(m_messages, QStringList{"Bitte melden Sie sich an."});
}

// A failure made in the logic layers (the transport, the Share command) reaches the window in German.
TEST_F(CGermanTest, AFailureOfTheServiceIsInGerman)
{
    CCorvalenRun run(m_config, std::string(), nullptr);
    run.fnShareState().m_strAccessToken = "token";
    CCorvalenDlg& dialog = run.fnDialog();
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<COrvaButtonEx*>(fnControlName(1002))->click();
        dialog.done(IDCLOSE);
    });
    QTimer::singleShot(s_nRunBoundMs, &dialog, [&dialog] { dialog.done(-1); });
    EXPECT_EQ(dialog.DoModal(), IDCLOSE);
    ASSERT_EQ(m_messages.size(), 1);
    EXPECT_TRUE(
        m_messages[0].startsWith(QString::fromUtf8("Die Pinnwand \u201eBrevan Quillo\u201c ließ sich weder "
                                                   "finden noch anlegen: ")))
        << m_messages[0].toStdString();
    EXPECT_FALSE(m_messages[0].contains("could not")) << m_messages[0].toStdString();
}

TEST_F(CGermanTest, TheProgressWindowIsInGerman)
{
    QWidget parent;
    parent.show();
    CProgressDlg progress(&fnBundle());
    ASSERT_TRUE(progress.fnCreate(&parent, nullptr));
    progress.m_nMax = 3;
    progress.fnSetPercent(2);
    CBatchProgress batch;
    batch.fnBeginBatch(3);
    batch.fnBeginPhoto(1, "/scans/glacier-02.tif");
    batch.fnTransfer(1024 * 1024, 3 * 1024 * 1024, std::chrono::steady_clock::now());
    progress.fnSetLine(QString::fromStdString(batch.fnLine(std::chrono::steady_clock::now())));
    const QString message = progress.findChild<COrvaStaticEx*>(fnControlName(1009))->text();
    EXPECT_TRUE(
        message.startsWith(QString::fromUtf8("Ihre Fotos werden auf die Pinnwand \u201eBrevan Quillo\u201c "
                                             "hochgeladen\u2026\n")))
        << message.toStdString();
    EXPECT_TRUE(
        message.contains(QString::fromUtf8("Foto 2 von 3 \u00B7 glacier-02.tif \u00B7 1 MiB von 3 MiB")))
        << message.toStdString();
    EXPECT_EQ(progress.findChild<COrvaStaticEx*>(fnControlName(1011))->text(), "Teilen");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&progress)->text(QAccessible::Name),
              "Fotos werden hochgeladen");
    EXPECT_EQ(progress.fnBar()->accessibleDescription(), "2 von 3 Fotos");
}

} // namespace

int main(int argc, char** argv)
{
    // German, whatever the machine's own locale (LANGUAGE comes before LC_ALL and LANG).
    ::setenv("LANGUAGE", "de", 1);
    ::unsetenv("LC_ALL");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    fnInstallTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
