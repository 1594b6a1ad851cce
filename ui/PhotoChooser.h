#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

// What the photo chooser is opened with, as the user (or a test's hook) is asked.
struct CPhotoChooserRequest
{
    QString m_strTitle;     // "Choose photos to share"
    QString m_strFilter;    // the name filter: JPEG, PNG and TIFF
    QString m_strFolder;    // the folder it opens in: the user's Pictures folder
    bool m_bSeveral = true; // several photos may be chosen at once
};

// Asks for photos to share in a file chooser: the chosen files in order, empty when the user
// cancelled, nullopt when nobody can be asked (no screen and no hook). Tests install a hook that
// answers in place of the chooser.
std::optional<QStringList> fnChoosePhotoFiles(QWidget* parent);

using FnPhotoChooserHook = std::function<QStringList(const CPhotoChooserRequest& request)>;
void fnSetPhotoChooserHook(FnPhotoChooserHook hook);
