#include "app/CorvalenApp.h"

#include "api/ServiceConfig.h"
#include "api/SettingsFile.h"
#include "app/BuiltInApp.h"
#include "app/CorvalenRun.h"
#include "app/PhotoArguments.h"
#include "instance/SingleInstance.h"
#include "signin/KeptSignIn.h"
#include "translations/Translations.h"
#include "ui/MessageBox.h"

#include <QApplication>
#include <QStringList>
#include <QWebEngineProfile>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {
QStringList fnArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
} // namespace

int CCorvalenApp::fnInitInstance(int argc, char** argv)
{
    const bool quit = fnHasQuitSwitch(fnArguments(argc, argv));
    CSingleInstance instance;
    switch (instance.fnAcquire()) {
    case CSingleInstance::ERole::First:
        return quit ? 0 : fnRunFirstInstance(argc, argv, instance);
    case CSingleInstance::ERole::Second:
        return fnSignalFirstInstance(argc, argv, quit);
    case CSingleInstance::ERole::Unusable:
        break;
    }
    return fnRefuseInstanceFolder(argc, argv, instance);
}

// The instance folder is what keeps a second start from running beside the first; one that others
// could reach, or that is not a plain folder of ours, is not used, and the user is told why.
int CCorvalenApp::fnRefuseInstanceFolder(int argc, char** argv, const CSingleInstance& instance)
{
    std::unique_ptr<QApplication> application;
    if (fnHasScreen()) {
        application = std::make_unique<QApplication>(argc, argv);
        fnInstallTranslations();
    }
    const std::string text =
        fnFill(fnTr("CorvalenApp", "Corvalen cannot use its instance folder \"%1\": it %2.\n"
                                   "Set CORVALEN_RUNTIME_DIR to a folder of your own with mode "
                                   "0700 (Corvalen creates it when it is missing), or mend or "
                                   "remove that folder."),
               {instance.fnDirectory(), instance.fnProblem()});
    std::fprintf(stderr, "Corvalen: %s\n", text.c_str());
    if (application)
        fnShowMessageBox(nullptr, QString::fromStdString(text), QMessageBox::Warning);
    return kExitInstanceFolderRefused;
}

// Photos given directly must all be photos: a missing or stray file among them is named, nothing
// is sent.
int CCorvalenApp::fnRefuseArguments(const std::string& text)
{
    std::fprintf(stderr, "Corvalen: %s\n", text.c_str());
    if (fnMessageBoxCanBeAnswered())
        fnShowMessageBox(nullptr, QString::fromStdString(text), QMessageBox::Warning);
    return kExitBadArguments;
}

// Whether a person can see a window: not under the offscreen platform, nor without a display.
bool CCorvalenApp::fnHasScreen()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string_view(platform).starts_with("offscreen"))
        return false;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland) || (platform && *platform);
}

int CCorvalenApp::fnRunFirstInstance(int argc, char** argv, CSingleInstance& instance)
{
    // The browser engine's sandbox cannot run as root; such a run goes without it.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    fnInstallTranslations();
    std::string refusal;
    std::vector<std::string> photos = fnDirectPhotos(argc, argv, refusal);
    if (!refusal.empty())
        return fnRefuseArguments(refusal);
    CServiceConfig config;
    std::string error;
    // Where someone can answer, the window asks for a missing app on its connect page.
    const bool bWindowAsksForApp = fnMessageBoxCanBeAnswered();
    if (!(bWindowAsksForApp ? fnLoadServiceConfigWithoutApp : fnLoadServiceConfig)(config, error,
                                                                                   fnBuiltInApp())) {
        std::fprintf(stderr, "Corvalen: %s\n", error.c_str());
        // Without a screen nobody could dismiss the box, and the instance would hang on to it.
        if (fnMessageBoxCanBeAnswered())
            fnShowMessageBox(nullptr, QString::fromStdString(error), QMessageBox::Warning);
        return kExitSettingsRefused;
    }
    // Starting the browser engine takes its helper processes a while: get them going now, while
    // the window is built, unless a kept sign-in may spare the run the sign-in page and the
    // engine altogether. The default profile keeps nothing on disk.
    if (config.m_eApi != EServiceApi::V5 || !fnHasKeptSignIn(fnSettingsFilePath()))
        QWebEngineProfile::defaultProfile();
    // The photo list is the first argument left once QApplication has taken out its own options
    // (such as "-platform offscreen", removed from argv in place), so those may come first. Its
    // bytes are used as given: a file name need not be valid in any encoding. The quit switch,
    // in contrast, is looked for among all the arguments before Qt has seen them.
    CCorvalenRun run(config,
                     photos.empty() ? CPhotoSource(argc > 1 ? argv[1] : "") : CPhotoSource::fnPhotos(photos),
                     &instance, m_bVerbose);
    run.fnDialog().DoModal();
    return run.fnDialog().fnExitStatus();
}

int CCorvalenApp::fnSignalFirstInstance(int argc, char** argv, bool quit)
{
    QCoreApplication application(argc, argv);
    fnInstallTranslations();
    std::string refusal;
    if (quit || fnDirectPhotos(argc, argv, refusal).empty()) {
        CSingleInstance::fnSignalRunning(quit);
        return 0;
    }
    // Photos handed over while a run is at work are not slipped into it: that run's batch and
    // what it has pinned stay as they are, and the user hears why these were not taken.
    CSingleInstance::fnSignalRunning(CSingleInstance::ESignal::Busy);
    std::fprintf(stderr, "Corvalen: %s\n", fnTr("CorvalenApp", kBusyText).c_str());
    return kExitBusy;
}
