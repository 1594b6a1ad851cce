#include "ResourceBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

namespace {
const QString kRoot = QStringLiteral(":/ZudadAV/");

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
    return s_strings.value(QString::number(id)).toString();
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
