#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Every message the program shows goes through here: a box captioned "Corvalen" with an OK button.
// Tests install a hook that receives the text instead of a box being shown. Where nobody could
// see or close a box (the offscreen platform, no hook), the text goes to stderr instead.
void fnShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon);
// Whether a shown message reaches someone who can answer it: a screen, or a test's hook.
bool fnMessageBoxCanBeAnswered();

using FnMessageBoxHook = std::function<void(const QString& text, QMessageBox::Icon icon)>;
void fnSetMessageBoxHook(FnMessageBoxHook hook);
