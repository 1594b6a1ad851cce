#include "resources/ResourceBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

namespace {
const QString kRoot = QStringLiteral(":/ZudadAV/");

// The texts of strings.json the user reads, for lupdate: the translations take them by these words.
[[maybe_unused]] constexpr const char* kTexts[] = {
    QT_TRANSLATE_NOOP("ZudadAV", "Share your scans on Pinterest"),
    QT_TRANSLATE_NOOP("ZudadAV", "Uploading your photos to the board “Brevan Quillo”…"),
};

QJsonObject fnReadStrings()
{
    QFile file(kRoot + QStringLiteral("strings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}
} // namespace

const CResourceBundle* CResourceBundle::fnLoad(const QString& rccPath)
{
    // Registering the same file twice would map it twice; one handle serves the process.
    static const CResourceBundle* s_pBundle =
        new CResourceBundle(QResource::registerResource(rccPath, "/ZudadAV"));
    return s_pBundle;
}

QString CResourceBundle::fnString(int id) const
{
    if (!m_bLoaded)
        return {};
    static const QJsonObject s_strings = fnReadStrings();
    // In the user's language where the bundle's text is one of kTexts.
    return QCoreApplication::translate("ZudadAV", s_strings.value(QString::number(id)).toString().toUtf8());
}

QString CResourceBundle::fnTemplatePath(int id) const
{
    return kRoot + QStringLiteral("templates/%1.ui").arg(id);
}

QString CResourceBundle::fnPagePath(int id) const
{
    return kRoot + QStringLiteral("html/%1.html").arg(id);
}

QString CResourceBundle::fnImagePath(const QString& relativePath) const
{
    QString path = relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return kRoot + QStringLiteral("skins/") + path;
}

QString fnDefaultBundlePath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("ZudadAV.rcc"));
}
