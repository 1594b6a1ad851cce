#pragma once

#include <string>
#include <sys/un.h>

// Local (Unix domain) stream sockets by path, as the single-instance tests use them to play a
// first instance or a client. Descriptors are close-on-exec; the caller closes them.

sockaddr_un fnLocalAddress(const std::string& path);                    // a path longer than sun_path is cut
int fnConnectLocal(const std::string& path, bool bNonBlocking = false); // -1 when nobody accepts
// Binds path; listens with the backlog unless it is negative. -1 on failure.
int fnBindLocal(const std::string& path, int nBacklog);
// True when something accepts connections on the path now. A socket file left by a killed
// process refuses, so this tells a live listener from a stale file.
bool fnLocalSocketAnswers(const std::string& path);
