#include "MessageBox.h"

#include <QGuiApplication>
#include <cstdio>

namespace {
FnMessageBoxHook& fnHook()
{
    static FnMessageBoxHook s_hook;
    return s_hook;
}
} // namespace

void fnSetMessageBoxHook(FnMessageBoxHook hook)
{
    fnHook() = std::move(hook);
}

bool fnMessageBoxCanBeAnswered()
{
    return fnHook() || QGuiApplication::platformName() != QLatin1String("offscreen");
}

void fnShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (fnHook()) {
        fnHook()(text, icon);
        return;
    }
    if (!fnMessageBoxCanBeAnswered()) {
        std::fprintf(stderr, "Corvalen: %s\n", qPrintable(text));
        return;
    }
    QMessageBox box(icon, QStringLiteral("Corvalen"), text, QMessageBox::Ok, parent);
    box.exec();
}

void fnShowMessageBoxLater(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (fnHook()) {
        fnHook()(text, icon);
        return;
    }
    if (!fnMessageBoxCanBeAnswered()) {
        std::fprintf(stderr, "Corvalen: %s\n", qPrintable(text));
        return;
    }
    auto* box = new QMessageBox(icon, QStringLiteral("Corvalen"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
