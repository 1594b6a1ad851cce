#pragma once

// For the tests that run the program's windows in process: target corvalen_window_test_support.

#include "tests/support/PumpUntil.h"
#include "ui/MessageBox.h"
#include "ui/PhotoChooser.h"

#include <QStringList>

// Installs a message-box hook for a scope and removes it again when the scope ends, also when a
// test fails half-way, so no later test finds a hook that writes into a list that is gone.
class CScopedMessageBoxHook
{
public:
    explicit CScopedMessageBoxHook(FnMessageBoxHook hook) { fnSetMessageBoxHook(std::move(hook)); }
    // Every message shown while it exists goes to messages, in order, instead of a box.
    explicit CScopedMessageBoxHook(QStringList& messages)
        : CScopedMessageBoxHook([&messages](const QString& text, QMessageBox::Icon) { messages << text; })
    {}
    ~CScopedMessageBoxHook() { fnSetMessageBoxHook(nullptr); }
    CScopedMessageBoxHook(const CScopedMessageBoxHook&) = delete;
    CScopedMessageBoxHook& operator=(const CScopedMessageBoxHook&) = delete;
};

// Answers the photo chooser for a scope, the same way: the hook goes with the scope.
class CScopedPhotoChooserHook
{
public:
    explicit CScopedPhotoChooserHook(FnPhotoChooserHook hook) { fnSetPhotoChooserHook(std::move(hook)); }
    ~CScopedPhotoChooserHook() { fnSetPhotoChooserHook(nullptr); }
    CScopedPhotoChooserHook(const CScopedPhotoChooserHook&) = delete;
    CScopedPhotoChooserHook& operator=(const CScopedPhotoChooserHook&) = delete;
};
