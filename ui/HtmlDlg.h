#pragma once

#include <QWidget>

class CResourceBundle;
struct CPageFailure;
class QLabel;
class QPushButton;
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
    // Loads url in the browser, in place of a page of the program's own if one shows.
    void fnNavigate(const QString& url);
    // A page of the program's own in place of the browser: text and a button (action), which
    // emits actionClicked.
    void fnShowProblem(const QString& text, const QString& action);
    QWidget* fnProblemPage() const { return m_pProblemPage; }
    // Replaces the browser by a still picture of what it shows and lets the page, its profile
    // and the engine's renderer go; nothing is loaded or reported afterwards.
    void fnRelease();
    // The browser, or nullptr once released.
    QWebEngineView* fnView() const { return m_pView; }

signals:
    // The URL of a loaded document, query and fragment included, exactly as the engine gives it.
    void urlRedirect(const QString& url);
    // A document that could not be loaded because its host gave no answer (no name, no connection,
    // time-out, TLS); reported in place of urlRedirect.
    void loadFailed(const CPageFailure& failure);
    void actionClicked();

private:
    void fnMakeProblemPage(QWidget* host);

    const CResourceBundle* m_pModule;
    QWidget* m_pProblemPage = nullptr;
    QLabel* m_pProblemText = nullptr;
    QPushButton* m_pProblemButton = nullptr;
    QWebEngineProfile* m_pProfile = nullptr;
    QWebEnginePage* m_pPage = nullptr;
    QWebEngineView* m_pView = nullptr;
};
