#pragma once

#include <optional>

// "--help" or "--version" as the one and only argument: the text goes to stdout and the exit
// status comes back, before anything else starts (no window system, browser engine or instance
// lock). "--forget-sign-in" alone removes the kept sign-in the same way, without a window. Anything else,
// "--help" among other arguments included, returns nothing: the program runs. A photo or photo list named
// "--help" is given as "./--help".
std::optional<int> fnAnswerCommandLine(int argc, char** argv);

// Takes every "--verbose" out of the arguments (argc and argv shrink in place); whether there was
// one. With it the run logs each photo's preparation to stderr, with the time.
bool fnTakeVerboseSwitch(int& argc, char** argv);
