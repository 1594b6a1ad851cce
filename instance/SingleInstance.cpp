#include "instance/SingleInstance.h"

#include "translations/Tr.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* s_szLockName = "CORVALEN_INSTANCE.lock";
constexpr const char* s_szSocketName = "CORVALEN_INSTANCE.sock";
constexpr std::string_view s_strQuitLine = "2025";
constexpr std::string_view s_strRaiseLine = "raise";
constexpr std::string_view s_strBusyLine = "busy";
constexpr qint64 s_nMaxLine = 64;
constexpr int s_nPeerIdleMs = 2000;
constexpr auto s_signalBudget = std::chrono::milliseconds(500);

// The socket's address, reached through the open directory when the whole path is longer than a
// socket address holds: /proc/self/fd/N/ names the directory whatever its own path's length.
std::optional<sockaddr_un> fnSocketAddress(int nDirFd, const std::string& directory)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string strPath = directory + "/" + s_szSocketName;
    if (strPath.size() >= sizeof(address.sun_path))
        strPath = "/proc/self/fd/" + std::to_string(nDirFd) + "/" + s_szSocketName;
    if (strPath.size() >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    return address;
}

std::string fnErrnoText(int nError)
{
    return std::strerror(nError);
}

std::string fnOwnerProblem(uid_t nOwner)
{
    return fnFill(fnTr("SingleInstance", "is owned by user %1, not by you (user %2)"),
                  {std::to_string(nOwner), std::to_string(::geteuid())});
}

// What is wrong with an instance directory that could not be opened as one. Another user's
// private folder cannot be opened at all, so its owner is read from the entry itself.
std::string fnOpenProblem(const std::string& path, int nError)
{
    struct stat info = {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode))
            return fnTr("SingleInstance", "is a symbolic link");
        if (!S_ISDIR(info.st_mode))
            return fnTr("SingleInstance", "is not a folder");
        if (info.st_uid != ::geteuid())
            return fnOwnerProblem(info.st_uid);
    }
    return fnFill(fnTr("SingleInstance", "cannot be opened: %1"), {fnErrnoText(nError)});
}

std::string fnModeText(mode_t nMode)
{
    char szMode[8];
    std::snprintf(szMode, sizeof szMode, "%04o", static_cast<unsigned>(nMode & 07777));
    return szMode;
}

// Opens the instance directory and makes sure it is ours alone: a real directory (a symlink is
// refused), owned by us, mode 0700. When missing and create is set, it is made 0700 first.
// The checks run on the opened descriptor, so the directory cannot be swapped in between.
// On refusal returns -1 with the reason in problem.
int fnOpenPrivateDirectory(const std::string& path, bool create, std::string& problem)
{
    const int nFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int nFd = ::open(path.c_str(), nFlags);
    if (nFd < 0 && errno == ENOENT && create) {
        if (::mkdir(path.c_str(), 0700) != 0) {
            problem = fnFill(fnTr("SingleInstance", "cannot be created: %1"), {fnErrnoText(errno)});
            return -1;
        }
        nFd = ::open(path.c_str(), nFlags);
    }
    if (nFd < 0) {
        problem = fnOpenProblem(path, errno);
        return -1;
    }
    struct stat info = {};
    if (::fstat(nFd, &info) != 0 || !S_ISDIR(info.st_mode))
        problem = fnTr("SingleInstance", "is not a folder");
    else if (info.st_uid != ::geteuid())
        problem = fnOwnerProblem(info.st_uid);
    else if ((info.st_mode & 07777) != 0700)
        problem = fnFill(fnTr("SingleInstance", "has mode %1, must be 0700"), {fnModeText(info.st_mode)});
    if (!problem.empty()) {
        ::close(nFd);
        return -1;
    }
    return nFd;
}

// Connects without blocking: a listener whose backlog is full answers EAGAIN, so we retry
// briefly until the deadline instead of waiting on it.
bool fnConnectBounded(int nFd, const sockaddr_un& address, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        if (errno != EAGAIN && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool fnSendBounded(int nFd, std::string_view bytes, std::chrono::steady_clock::time_point deadline)
{
    while (!bytes.empty()) {
        const ssize_t nSent = ::send(nFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (nSent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(nSent));
            continue;
        }
        if (nSent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait = {nFd, POLLOUT, 0};
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            return false;
    }
    return true;
}

// Only our own user may talk to us, whatever the directory's rights say.
bool fnPeerIsSameUser(QLocalSocket* pSocket)
{
    ucred peer = {};
    socklen_t nSize = sizeof(peer);
    const int nFd = static_cast<int>(pSocket->socketDescriptor());
    return ::getsockopt(nFd, SOL_SOCKET, SO_PEERCRED, &peer, &nSize) == 0 && peer.uid == ::geteuid();
}

} // namespace

bool fnIsQuitSwitch(std::string_view arg)
{
    if (!arg.empty() && arg.front() == '/')
        arg.remove_prefix(1);
    return arg.size() == 1 && (arg.front() == 'q' || arg.front() == 'Q');
}

bool fnHasQuitSwitch(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (fnIsQuitSwitch(arguments[i].toStdString()))
            return true;
    return false;
}

CSingleInstance::CSingleInstance(QObject* parent) : QObject(parent) {}

CSingleInstance::~CSingleInstance()
{
    // The socket file goes while we still hold the lock, so it never removes a successor's.
    delete m_pServer;
    if (m_nDirFd >= 0) {
        if (m_bListening)
            ::unlinkat(m_nDirFd, s_szSocketName, 0);
        ::close(m_nDirFd);
    }
    if (m_nLockFd >= 0)
        ::close(m_nLockFd);
}

std::string CSingleInstance::fnInstanceDirectory()
{
    if (const char* szOwn = std::getenv("CORVALEN_RUNTIME_DIR"); szOwn && *szOwn)
        return szOwn;
    if (const char* szRuntime = std::getenv("XDG_RUNTIME_DIR"); szRuntime && *szRuntime)
        return std::string(szRuntime) + "/corvalen";
    return "/tmp/corvalen-" + std::to_string(::geteuid());
}

CSingleInstance::ERole CSingleInstance::fnAcquire()
{
    if (m_bAcquired)
        return m_eRole;
    m_bAcquired = true;
    m_strDirectory = fnInstanceDirectory();
    const int nDirFd = fnOpenPrivateDirectory(m_strDirectory, true, m_strProblem);
    if (nDirFd < 0)
        return m_eRole = ERole::Unusable;
    const int nLockFd = ::openat(nDirFd, s_szLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nLockFd < 0) {
        m_strProblem = fnFill(fnTr("SingleInstance", "holds a lock file that cannot be opened: %1"),
                              {fnErrnoText(errno)});
        ::close(nDirFd);
        return m_eRole = ERole::Unusable;
    }
    // flock belongs to the open file description: a second open, even in this process, conflicts.
    if (::flock(nLockFd, LOCK_EX | LOCK_NB) == 0) {
        m_nLockFd = nLockFd;
        m_nDirFd = nDirFd; // kept: the socket is bound and removed through it
        return m_eRole = ERole::First;
    }
    const int nError = errno;
    ::close(nLockFd);
    ::close(nDirFd);
    if (nError == EWOULDBLOCK)
        return m_eRole = ERole::Second;
    m_strProblem =
        fnFill(fnTr("SingleInstance", "holds a lock file that cannot be locked: %1"), {fnErrnoText(nError)});
    return m_eRole = ERole::Unusable;
}

bool CSingleInstance::fnListen()
{
    if (m_eRole != ERole::First || m_pServer != nullptr)
        return false;
    const std::optional<sockaddr_un> address = fnSocketAddress(m_nDirFd, m_strDirectory);
    if (!address)
        return false;
    // Clear a socket file left by a killed instance first; holding the lock proves that
    // nobody else uses it.
    ::unlinkat(m_nDirFd, s_szSocketName, 0);
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0)
        return false;
    if (::bind(nFd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(nFd, SOMAXCONN) != 0) {
        ::close(nFd);
        return false;
    }
    m_bListening = true;
    m_pServer = new QLocalServer(this);
    connect(m_pServer, &QLocalServer::newConnection, this, &CSingleInstance::fnOnNewConnection);
    if (m_pServer->listen(static_cast<qintptr>(nFd)))
        return true;
    ::close(nFd);
    delete m_pServer;
    m_pServer = nullptr;
    return false;
}

void CSingleInstance::fnOnNewConnection()
{
    while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
        connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
        if (!fnPeerIsSameUser(pSocket)) {
            pSocket->abort();
            continue;
        }
        connect(pSocket, &QLocalSocket::readyRead, this, [this, pSocket] { fnOnReadyRead(pSocket); });
        // A peer that connects and says nothing must not hold a socket for ever.
        QTimer::singleShot(s_nPeerIdleMs, pSocket, [pSocket] { pSocket->abort(); });
        if (pSocket->bytesAvailable() > 0)
            fnOnReadyRead(pSocket);
    }
}

void CSingleInstance::fnOnReadyRead(QLocalSocket* pSocket)
{
    if (!pSocket->canReadLine()) {
        if (pSocket->bytesAvailable() > s_nMaxLine)
            pSocket->abort();
        return;
    }
    const QByteArray line = pSocket->readLine(s_nMaxLine).trimmed();
    // One request per connection; whatever follows is not read.
    disconnect(pSocket, &QLocalSocket::readyRead, this, nullptr);
    pSocket->disconnectFromServer();
    if (line.toStdString() == s_strQuitLine)
        emit quitRequested();
    else if (line.toStdString() == s_strRaiseLine)
        emit raiseRequested();
    else if (line.toStdString() == s_strBusyLine)
        emit busyRequested();
}

bool CSingleInstance::fnSignalRunning(bool quit)
{
    return fnSignalRunning(quit ? ESignal::Quit : ESignal::Raise);
}

bool CSingleInstance::fnSignalRunning(ESignal signal)
{
    const std::string strDirectory = fnInstanceDirectory();
    std::string strProblem;
    const int nDirFd = fnOpenPrivateDirectory(strDirectory, false, strProblem);
    if (nDirFd < 0)
        return false;
    const std::optional<sockaddr_un> address = fnSocketAddress(nDirFd, strDirectory);
    const int nFd = address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0) : -1;
    bool bSent = false;
    if (nFd >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + s_signalBudget;
        const std::string_view request = signal == ESignal::Quit    ? s_strQuitLine
                                         : signal == ESignal::Raise ? s_strRaiseLine
                                                                    : s_strBusyLine;
        const std::string strLine = std::string(request) + "\n";
        bSent = fnConnectBounded(nFd, *address, deadline) && fnSendBounded(nFd, strLine, deadline);
        ::close(nFd);
    }
    ::close(nDirFd);
    return bSent;
}
