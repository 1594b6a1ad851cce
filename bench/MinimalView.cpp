// The smallest program that shows a page in a Qt WebEngine view: the yardstick for how fast
// Corvalen brings up its sign-in page. It loads the URL given as its argument, prints the time
// the load finished, and quits then when started with --quit-on-load.
#include <QApplication>
#include <QDateTime>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: corvalen-bench-minimal-view URL [--quit-on-load]\n");
        return 2;
    }
    const bool bQuitOnLoad = arguments.contains(QStringLiteral("--quit-on-load"));
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished, &application, [&](bool ok) {
        std::printf("loaded ok=%d at=%.6f\n", ok ? 1 : 0, QDateTime::currentMSecsSinceEpoch() / 1000.0);
        std::fflush(stdout);
        if (bQuitOnLoad)
            QCoreApplication::quit();
    });
    view.resize(800, 600);
    view.load(QUrl::fromUserInput(arguments.at(1)));
    view.show();
    return application.exec();
}
