#pragma once

#include "translations/Tr.h"

#include <string>

// The application object: start-up decides between running the main window (first instance)
// and signalling the instance that runs already (second instance). Returns the exit status:
// 0, or one of the kExit values below.
class CCorvalenApp
{
public:
    static constexpr int kExitBadArguments = 2; // photos given with a missing file or non-image among them
    static constexpr int kExitInstanceFolderRefused = 3; // the instance folder cannot be used safely
    static constexpr int kExitBusy = 4;                  // photos given while another run is at work
    static constexpr int kExitSettingsRefused = 5;       // the service settings cannot be used
    static constexpr const char* kBusyText =
        fnTrMark("CorvalenApp", "Corvalen is already running and was brought to the front; the photos given "
                                "now were not taken. Give them again once it has finished.");

    int fnInitInstance(int argc, char** argv);

    bool m_bVerbose = false; // --verbose: the run logs to stderr

private:
    static bool fnHasScreen();
    static int fnRefuseArguments(const std::string& text);
    int fnRefuseInstanceFolder(int argc, char** argv, const class CSingleInstance& instance);
    int fnRunFirstInstance(int argc, char** argv, class CSingleInstance& instance);
    int fnSignalFirstInstance(int argc, char** argv, bool quit);
};
