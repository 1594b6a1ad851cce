/*
 * Builds the form for connecting an app: heading, instructions, a line naming the redirect URI,
 * three labelled fields each with a red problem label under it, a saving problem line, and the
 * Back and Connect buttons. The owner fills the fields with fnSetValues, reads them back with
 * fnValues, and passes what went wrong to fnShowProblems. The Connect button and Enter both emit
 * connectClicked; the page itself saves nothing.
 */
#include "ui/ConnectPage.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaStaticEx.h"
#include "ui/PaneWidgets.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kMargin = 28;

// A problem named beside its field, in red, hidden while there is none.
void fnSetProblem(COrvaStaticEx* label, const std::string& text)
{
    label->setText(QString::fromStdString(text));
    // The accessible name follows the text, so an assistive tool reads the problem itself.
    label->setAccessibleName(label->text());
    label->setVisible(!text.empty());
}
} // namespace

CConnectPage::CConnectPage(const CResourceBundle* module, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("connectPage"));
    setAccessibleName(tr("Connect Corvalen to the service"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(12);
    layout->addWidget(fnMakePaneHeading(this, tr("Connect Corvalen to the service")));
    layout->addWidget(fnMakePaneText(
        this, tr("Register an app of your own on the service's developer site (developers.pinterest.com, "
                 "\u201cMy apps\u201d) and enter its app id and app secret here.")));
    // Left empty here; fnSetValues writes it with the redirect URI the app is stored with.
    m_pRedirectLine = fnMakePaneText(this, QString());
    layout->addWidget(m_pRedirectLine);
    layout->addSpacing(8);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    // Each field takes two grid rows, rows 0, 2 and 4, with its problem label on the odd row under
    // it. fnAddField sets the problem pointer through its reference argument.
    m_pClientId = fnAddField(grid, 0, tr("App id"), m_pClientIdProblem);
    m_pClientSecret = fnAddField(grid, 2, tr("App secret"), m_pClientSecretProblem);
    m_pClientSecret->setEchoMode(QLineEdit::Password);
    m_pRedirectUri = fnAddField(grid, 4, tr("Redirect URI"), m_pRedirectUriProblem);
    layout->addLayout(grid);

    // This problem is not tied to a field, so it sits under the grid rather than in it.
    m_pSavingProblem = fnMakePaneText(this, QString());
    m_pSavingProblem->setObjectName(QStringLiteral("savingProblem"));
    m_pSavingProblem->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_pSavingProblem->hide();
    layout->addWidget(m_pSavingProblem);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    m_pBackButton = new QPushButton(tr("Back to the sign-in"), this);
    m_pBackButton->setObjectName(QStringLiteral("backButton"));
    m_pBackButton->setAccessibleName(m_pBackButton->text());
    m_pBackButton->setFlat(true);
    m_pBackButton->setCursor(Qt::PointingHandCursor);
    m_pBackButton->setStyleSheet(QStringLiteral("color: #5b6472; text-decoration: underline; border: none;"));
    // Stays hidden until fnSetCanGoBack(true).
    m_pBackButton->hide();
    m_pConnectButton = fnMakePaneButton(module, this, tr("Connect"));
    m_pConnectButton->setObjectName(QStringLiteral("connectButton"));
    buttons->addWidget(m_pBackButton);
    buttons->addStretch();
    buttons->addWidget(m_pConnectButton);
    layout->addLayout(buttons);

    connect(m_pConnectButton, &QPushButton::clicked, this, &CConnectPage::connectClicked);
    connect(m_pBackButton, &QPushButton::clicked, this, &CConnectPage::backClicked);
}

// A row of the form: the name, its field and, under the field, its problem.
QLineEdit* CConnectPage::fnAddField(QGridLayout* grid, int row, const QString& name, COrvaStaticEx*& problem)
{
    auto* label = fnMakePaneText(this, name);
    auto* field = new QLineEdit(this);
    field->setAccessibleName(name);
    field->setMinimumHeight(30);
    label->setBuddy(field);
    // The name cannot be selected as text; the field is set as its buddy.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    problem = fnMakePaneText(this, QString());
    problem->setStyleSheet(QStringLiteral("color: #b3261e;"));
    problem->hide();
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    grid->addWidget(problem, row + 1, 1);
    // The name is compared with the same tr() texts the constructor passes, so the object names
    // stay English in any language. Any other name falls through to "redirectUri".
    const QString stem = name == tr("App id")       ? QStringLiteral("clientId")
                         : name == tr("App secret") ? QStringLiteral("clientSecret")
                                                    : QStringLiteral("redirectUri");
    field->setObjectName(stem + QStringLiteral("Field"));
    problem->setObjectName(stem + QStringLiteral("Problem"));
    return field;
}

void CConnectPage::fnSetValues(const CAppSettings& app)
{
    m_pClientId->setText(QString::fromStdString(app.m_strClientId));
    m_pClientSecret->setText(QString::fromStdString(app.m_strClientSecret));
    m_pRedirectUri->setText(QString::fromStdString(app.m_strRedirectUri));
    // Built from the stored URI, not the field, so editing the field leaves this line unchanged.
    const QString line = tr("Give the app this redirect URI there, or enter below the one it has: %1")
                             .arg(QString::fromStdString(app.m_strRedirectUri));
    m_pRedirectLine->setText(line);
    m_pRedirectLine->setAccessibleName(line);
    // Clears problem labels left over from an earlier attempt.
    fnShowProblems({});
}

CAppSettings CConnectPage::fnValues() const
{
    // Fields are read in id, secret, URI order, and blanks at either end are removed: "  abc "
    // becomes "abc".
    return {m_pClientId->text().trimmed().toStdString(), m_pClientSecret->text().trimmed().toStdString(),
            m_pRedirectUri->text().trimmed().toStdString()};
}

void CConnectPage::fnShowProblems(const CAppProblems& problems)
{
    fnSetProblem(m_pClientIdProblem, problems.m_strClientId);
    fnSetProblem(m_pClientSecretProblem, problems.m_strClientSecret);
    fnSetProblem(m_pRedirectUriProblem, problems.m_strRedirectUri);
    // Each label gets its own text, and a label whose text is empty is hidden.
    fnSetProblem(m_pSavingProblem, problems.m_strSaving);
}

void CConnectPage::fnSetCanGoBack(bool canGoBack)
{
    m_pBackButton->setVisible(canGoBack);
}

// Enter in a field connects; it must not reach the window, whose Enter would end it.
void CConnectPage::keyPressEvent(QKeyEvent* event)
{
    // Return and the keypad's Enter both connect; accepting the event keeps it from reaching the
    // parent window.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit connectClicked();
        return;
    }
    // Every other key takes the normal path.
    QWidget::keyPressEvent(event);
}
