#include "ui/BrowserOpener.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

bool fnOpenInBrowser(const QUrl& url, int waitMs)
{
    // Not owned by anything: a QProcess destroyed while its process runs would kill it.
    auto* pOpener = new QProcess;
    pOpener->setProcessChannelMode(QProcess::ForwardedChannels);
    pOpener->setStandardInputFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(pOpener, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(pOpener, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    pOpener->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    if (pOpener->state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (pOpener->state() != QProcess::NotRunning) {
        // Gone once it ends while this program still runs; left behind (and running) otherwise.
        QObject::connect(pOpener, &QProcess::finished, pOpener, &QObject::deleteLater);
        return true;
    }
    const bool bOpened = pOpener->error() != QProcess::FailedToStart &&
                         pOpener->exitStatus() == QProcess::NormalExit && pOpener->exitCode() == 0;
    delete pOpener;
    return bOpened;
}
