#pragma once

#include <QString>

// The suite's resource bundle "ZudadAV": dialog templates, strings, skin images and pages, kept in
// a Qt binary resource file beside the executable. Loaded once, never unloaded; a missing file
// leaves every lookup empty, so windows come up bare instead of failing.
class CResourceBundle
{
public:
    // Registers the bundle file; the returned handle lives for the rest of the process.
    static const CResourceBundle* fnLoad(const QString& rccPath);

    bool fnIsLoaded() const { return m_bLoaded; }
    // Translated for the user's language; empty when the bundle or the string is missing.
    QString fnString(int id) const;
    QString fnTemplatePath(int id) const;
    QString fnPagePath(int id) const;
    // Skin images are named with the suite's relative paths ("Share\Tandrel_bg.png").
    QString fnImagePath(const QString& relativePath) const;

private:
    explicit CResourceBundle(bool loaded) : m_bLoaded(loaded) {}
    bool m_bLoaded;
};

// Bundle file beside the running executable.
QString fnDefaultBundlePath();
