#pragma once

#include "api/ServiceConfig.h"

#include <QWidget>

class COrvaButtonEx;
class COrvaStaticEx;
class CResourceBundle;
class QLineEdit;
class QPushButton;

// What the main window needs of the run to connect an app of the user's own.
class IServiceConnector
{
public:
    virtual ~IServiceConnector() = default;
    // The run has no app to sign in with: the connect page comes first.
    virtual bool fnNeedsApp() const = 0;
    // What the page's fields start with (never a secret).
    virtual CAppSettings fnAppShown() const = 0;
    // Checks the app, keeps it in the settings file and readies the sign-in with it; what was
    // wrong when it did not.
    virtual CAppProblems fnConnect(const CAppSettings& app) = 0;
};

// "Connect Corvalen to the service": where to register an app and which redirect URI to give
// there, the app's id, secret and redirect URI, and Connect. A wrong value is named beside its
// field. Shown by the main window in place of the browser pane.
class CConnectPage : public QWidget
{
    Q_OBJECT

public:
    CConnectPage(const CResourceBundle* module, QWidget* parent);

    void fnSetValues(const CAppSettings& app);
    // The fields' values, blanks around them taken off.
    CAppSettings fnValues() const;
    void fnShowProblems(const CAppProblems& problems);
    // Back to the sign-in offered (the run has an app already).
    void fnSetCanGoBack(bool canGoBack);

signals:
    void connectClicked();
    void backClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLineEdit* fnAddField(class QGridLayout* grid, int row, const QString& name, COrvaStaticEx*& problem);

    COrvaStaticEx* m_pRedirectLine = nullptr;
    QLineEdit* m_pClientId = nullptr;
    QLineEdit* m_pClientSecret = nullptr;
    QLineEdit* m_pRedirectUri = nullptr;
    COrvaStaticEx* m_pClientIdProblem = nullptr;
    COrvaStaticEx* m_pClientSecretProblem = nullptr;
    COrvaStaticEx* m_pRedirectUriProblem = nullptr;
    COrvaStaticEx* m_pSavingProblem = nullptr;
    COrvaButtonEx* m_pConnectButton = nullptr;
    QPushButton* m_pBackButton = nullptr;
};
