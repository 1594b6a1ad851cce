#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// Every message the program shows goes through here: a box captioned "Corvalen" with an OK button.
// Tests install a hook that receives the text instead of a box being shown.
void fnShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon);

using FnMessageBoxHook = std::function<void(const QString& text, QMessageBox::Icon icon)>;
void fnSetMessageBoxHook(FnMessageBoxHook hook);
