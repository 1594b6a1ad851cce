#include "translations/Translations.h"

#include "translations/Tr.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
std::string fnQtTranslate(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text).toStdString();
}

// The translator goes with the application object; false when there is no file for the language.
bool fnLoad(const QString& name, const QString& folder)
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale::system(), name, QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}
} // namespace

void fnInstallTranslations()
{
    fnSetTranslator(&fnQtTranslate);
    // Built into the program (qt_add_translations in translations/CMakeLists.txt).
    fnLoad(QStringLiteral("corvalen"), QStringLiteral(":/i18n"));
    // Qt's own words (standard buttons, data sizes) in the same language.
    fnLoad(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}
