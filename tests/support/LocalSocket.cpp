/*
 * Opens Unix domain stream sockets by path, with one address builder shared by connect and bind.
 * Each function returns an open descriptor, or -1 with errno as the failing call set it and any
 * half-made descriptor closed.
 */
#include "tests/support/LocalSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Closes a descriptor that failed, leaving errno as the failure set it.
int fnFail(int nFd)
{
    // close can overwrite errno, so the error from socket, connect, bind or listen is saved first
    // and put back after.
    const int nError = errno;
    if (nFd >= 0)
        ::close(nFd);
    errno = nError;
    return -1;
}
} // namespace

sockaddr_un fnLocalAddress(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // At most sizeof(sun_path) - 1 bytes go into the zeroed struct, so the path always ends in a
    // NUL, even when cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

int fnConnectLocal(const std::string& path, bool bNonBlocking)
{
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (bNonBlocking ? SOCK_NONBLOCK : 0), 0);
    const sockaddr_un address = fnLocalAddress(path);
    // A failed socket() gives -1 and short-circuits before connect; fnFail then skips the close.
    if (nFd < 0 || ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return fnFail(nFd);
    return nFd;
}

int fnBindLocal(const std::string& path, int nBacklog)
{
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = fnLocalAddress(path);
    if (nFd < 0 || ::bind(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        (nBacklog >= 0 && ::listen(nFd, nBacklog) != 0))
        return fnFail(nFd);
    return nFd;
}

bool fnLocalSocketAnswers(const std::string& path)
{
    // This connect is blocking, and the socket is closed at once: only whether a listener accepted
    // matters.
    const int nFd = fnConnectLocal(path);
    if (nFd < 0)
        return false;
    ::close(nFd);
    return true;
}
