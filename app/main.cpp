#include "app/CommandLine.h"
#include "app/CorvalenApp.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    const bool verbose = fnTakeVerboseSwitch(argc, argv);
    if (const std::optional<int> status = fnAnswerCommandLine(argc, argv))
        return *status;
    // The window's app id under Wayland, by which the desktop finds its entry and icon (X11 goes
    // by the window class, "Corvalen", named in the entry as StartupWMClass).
    QGuiApplication::setDesktopFileName(QStringLiteral(CORVALEN_APP_ID));
    CCorvalenApp app;
    app.m_bVerbose = verbose;
    return app.fnInitInstance(argc, argv);
}
