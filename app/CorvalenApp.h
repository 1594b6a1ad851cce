#pragma once

// The application object: start-up decides between running the main window (first instance)
// and signalling the instance that runs already (second instance). Returns the exit status:
// 0, or kExitInstanceFolderRefused when the instance folder cannot be used safely.
class CCorvalenApp
{
public:
    static constexpr int kExitInstanceFolderRefused = 3;

    int fnInitInstance(int argc, char** argv);

private:
    static bool fnHasScreen();
    int fnRefuseInstanceFolder(int argc, char** argv, const class CSingleInstance& instance);
    int fnRunFirstInstance(int argc, char** argv, class CSingleInstance& instance);
    int fnSignalFirstInstance(int argc, char** argv, bool quit);
};
