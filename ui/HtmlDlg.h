#pragma once

#include <QWidget>

class CResourceBundle;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// The browser pane of the main window: shows the sign-in pages and reports the URL of every
// document that finishes loading. It uses an off-the-record profile, so nothing of a session
// (cookies, cache, settings) is written or kept.
class CHtmlDlg : public QWidget
{
    Q_OBJECT

public:
    explicit CHtmlDlg(const CResourceBundle* module);
    ~CHtmlDlg() override;

    // Builds the pane from its template as a child of parent and shows its own first page.
    bool fnCreate(QWidget* parent);
    void fnNavigate(const QString& url);
    // Replaces the browser by a still picture of what it shows and lets the page, its profile
    // and the engine's renderer go; nothing is loaded or reported afterwards.
    void fnRelease();
    // The browser, or nullptr once released.
    QWebEngineView* fnView() const { return m_pView; }

signals:
    // The URL of a loaded document, query and fragment included, exactly as the engine gives it.
    void urlRedirect(const QString& url);

private:
    const CResourceBundle* m_pModule;
    QWebEngineProfile* m_pProfile = nullptr;
    QWebEnginePage* m_pPage = nullptr;
    QWebEngineView* m_pView = nullptr;
};
