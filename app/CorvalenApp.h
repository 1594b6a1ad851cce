#pragma once

// The application object: start-up decides between running the main window (first instance)
// and signalling the instance that runs already (second instance). Returns 0 on every path.
class CCorvalenApp
{
public:
    int fnInitInstance(int argc, char** argv);

private:
    int fnRunFirstInstance(int argc, char** argv, class CSingleInstance& instance);
    int fnSignalFirstInstance(int argc, char** argv, bool quit);
};
