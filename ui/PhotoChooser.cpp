/*
 * Opens the photo chooser in the Pictures folder, or in the home folder when Pictures is unknown
 * or missing.
 */
#include "ui/PhotoChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStandardPaths>

namespace {
FnPhotoChooserHook& fnHook()
{
    static FnPhotoChooserHook s_hook;
    return s_hook;
}
} // namespace

void fnSetPhotoChooserHook(FnPhotoChooserHook hook)
{
    fnHook() = std::move(hook);
}

std::optional<QStringList> fnChoosePhotoFiles(QWidget* parent)
{
    CPhotoChooserRequest request;
    request.m_strTitle = QObject::tr("Choose photos to share");
    request.m_strFilter = QObject::tr("Photos (*.jpg *.jpeg *.jpe *.png *.tif *.tiff *.JPG *.JPEG *.JPE "
                                      "*.PNG *.TIF *.TIFF)");
    request.m_strFolder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (request.m_strFolder.isEmpty() || !QDir(request.m_strFolder).exists())
        request.m_strFolder = QDir::homePath();
    // The hook is checked before the platform, so tests get the request even when running
    // offscreen.
    if (fnHook())
        return fnHook()(request);
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return std::nullopt;
    // A cancelled dialog gives an empty list, which callers tell apart from nullopt.
    return QFileDialog::getOpenFileNames(parent, request.m_strTitle, request.m_strFolder,
                                         request.m_strFilter);
}
