/*
 * Wraps QtKeychain's read, write and delete jobs in blocking calls. Each call builds a job for the
 * service, sets the key, and hands it to fnRun, which starts it, spins a local event loop until it
 * finishes and maps its error code onto ESecret. fnIsAvailable asks the session bus whether the
 * Secret Service name is registered or can be activated, without starting a job.
 */
#include "keyring/SecretServiceStore.h"

#include "translations/Tr.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {
constexpr const char* kSecretService = "org.freedesktop.secrets";

// Runs the job to its end and sorts its outcome.
ESecret fnRun(QKeychain::Job& job, std::string& why)
{
    // The job lives on the caller's stack, so it must not delete itself when done; with the
    // insecure fallback off, a secret never goes to a plain file.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    // If finished were emitted during start(), loop.quit() would come before exec(), and exec()
    // would then wait with nothing to end it; the flag skips exec() in that case.
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec();
    switch (job.error()) {
    case QKeychain::NoError:
        return ESecret::Ok;
    case QKeychain::EntryNotFound:
        return ESecret::NotFound;
    default:
        // Any other error counts as a refusal; its text is passed on, with a fallback so why is
        // never empty.
        why = job.errorString().toStdString();
        if (why.empty())
            why = fnTr("SecretServiceStore", "the keyring gave no reason");
        return ESecret::Refused;
    }
}
} // namespace

bool CSecretServiceStore::fnIsAvailable(std::string& why)
{
    // why is set up front so each false return below carries the message; it stays set even when
    // true is returned.
    why = fnTr("SecretServiceStore",
               "Keeping the sign-in needs the desktop's keyring (a Secret Service, such as "
               "GNOME Keyring or KWallet), and there is none on this desktop.");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(QString::fromLatin1(kSecretService)).value())
        return true;
    // A service the bus can start on demand counts as available too.
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    return activatable.contains(QString::fromLatin1(kSecretService));
}

ESecret CSecretServiceStore::fnRead(const std::string& service, const std::string& key, std::string& secret,
                                    std::string& why)
{
    QKeychain::ReadPasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(key));
    const ESecret read = fnRun(job, why);
    // secret is written only on Ok, so on NotFound or Refused it keeps what the caller had.
    if (read == ESecret::Ok)
        secret = job.textData().toStdString();
    return read;
}

ESecret CSecretServiceStore::fnWrite(const std::string& service, const std::string& key,
                                     const std::string& secret, std::string& why)
{
    QKeychain::WritePasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(key));
    job.setTextData(QString::fromStdString(secret));
    return fnRun(job, why);
}

ESecret CSecretServiceStore::fnRemove(const std::string& service, const std::string& key, std::string& why)
{
    QKeychain::DeletePasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(key));
    return fnRun(job, why);
}
