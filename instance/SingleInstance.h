#pragma once

#include <QObject>
#include <QStringList>
#include <string>
#include <string_view>

class QLocalServer;
class QLocalSocket;

// "q" ignoring case after one optional "/": q, Q, /q, /Q. Not "-q", "//q" or "qq".
bool fnIsQuitSwitch(std::string_view arg);
// Whether any argument after the program name is the quit switch.
bool fnHasQuitSwitch(const QStringList& arguments);

// One running instance per user. The instance directory (see fnInstanceDirectory) holds:
//   CORVALEN_INSTANCE.lock  flock()ed by the first instance for its whole life; the kernel drops
//                           the lock when the process dies, so a killed instance never blocks a start
//   CORVALEN_INSTANCE.sock  local socket the first instance listens on once its window is ready;
//                           bound and reached through the open directory, so a path of any length works
// A second instance connects to the socket and sends one line, then closes:
//   "2025\n"   quit: the first instance ends at once
//   "raise\n"  bring the window to the front
//   "busy\n"   bring it to the front and tell the user that photos given to a second start were
//              not taken, because this instance is at work
// The directory is reachable by its owner only, so another user can neither quit nor raise us.
class CSingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class ERole
    {
        First,   // we hold the lock
        Second,  // another process holds it
        Unusable // no safe directory or lock file: see fnProblem
    };

    explicit CSingleInstance(QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Takes the per-user lock "CORVALEN_INSTANCE". Later calls return the first call's answer.
    ERole fnAcquire();
    // First instance only: starts accepting requests. Called as the very last step of the main
    // window's initialisation, so a second instance never reaches a half-built window.
    bool fnListen();
    // Second instance: sends the quit or the raise request. False when nothing listens (yet) or
    // the directory is not safe; the caller then exits without effect. Never blocks for more
    // than about half a second, whatever the peer does.
    static bool fnSignalRunning(bool quit);
    enum class ESignal
    {
        Quit,
        Raise,
        Busy,
    };
    static bool fnSignalRunning(ESignal signal);

    // Why the role is Unusable: what is wrong with the directory, e.g. "has mode 0755, must be 0700".
    const std::string& fnProblem() const { return m_strProblem; }
    const std::string& fnDirectory() const { return m_strDirectory; }

    // $CORVALEN_RUNTIME_DIR if set, else $XDG_RUNTIME_DIR/corvalen, else /tmp/corvalen-<uid>.
    static std::string fnInstanceDirectory();

signals:
    void raiseRequested();
    void busyRequested();
    void quitRequested();

private:
    void fnOnNewConnection();
    void fnOnReadyRead(QLocalSocket* pSocket);

    ERole m_eRole = ERole::Unusable;
    bool m_bAcquired = false;
    int m_nLockFd = -1;
    int m_nDirFd = -1;
    bool m_bListening = false;
    std::string m_strDirectory;
    std::string m_strProblem;
    QLocalServer* m_pServer = nullptr;
};
