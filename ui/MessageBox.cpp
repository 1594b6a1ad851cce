#include "MessageBox.h"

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

void fnShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (fnHook()) {
        fnHook()(text, icon);
        return;
    }
    QMessageBox box(icon, QStringLiteral("Corvalen"), text, QMessageBox::Ok, parent);
    box.exec();
}
