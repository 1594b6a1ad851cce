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

// The same message without waiting for it: the box stays up beside the window while the program
// goes on (for news that may arrive in the middle of an upload, where a box that waits would hold
// the transfer). The hook and the no-screen rule apply as above.
void fnShowMessageBoxLater(QWidget* parent, const QString& text, QMessageBox::Icon icon);
