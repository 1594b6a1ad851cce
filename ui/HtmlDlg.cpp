/*
 * Hosts a web view on a profile made without a storage name, placed inside a widget loaded from a
 * UI template, and turns the engine's loading events into two signals: loadFailed for
 * connection-level failures and urlRedirect for every other finished load. fnCreate must run
 * first; until then fnNavigate and fnShowProblem return at once. Those two swap visibility between
 * the view and a problem page that sits beside it in the same host layout. fnRelease replaces the
 * view with a grabbed still and deletes view, page and profile, after which fnNavigate does
 * nothing because m_pPage is null.
 */
#include "ui/HtmlDlg.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"
#include "signin/PageFailure.h"
#include "ui/PaneWidgets.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {
// Resource ids resolved through the bundle: the pane's template and the first page it loads.
constexpr int kTemplateId = 130;
constexpr int kFirstPageId = 103;

// A failure of the connection itself (name, refusal, time-out, TLS, a reply that is no HTTP), not
// a page the host answered with an error, nor a load given up for another (net::ERR_ABORTED).
bool fnHostGaveNoAnswer(const QWebEngineLoadingInfo& info)
{
    constexpr int kAborted = -3;
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::CertificateErrorDomain:
    case QWebEngineLoadingInfo::DnsErrorDomain:
    case QWebEngineLoadingInfo::HttpErrorDomain:
        return info.errorCode() != kAborted;
    default:
        return false;
    }
}

// Only reached when fnHostGaveNoAnswer holds; the certificate domain maps to Certificate and every
// other domain to Connection. The URL is kept encoded while the host is decoded.
CPageFailure fnPageFailure(const QWebEngineLoadingInfo& info)
{
    CPageFailure failure;
    failure.m_strUrl = info.url().toString(QUrl::FullyEncoded).toStdString();
    failure.m_strHost = info.url().host(QUrl::FullyDecoded).toStdString();
    failure.m_eKind = info.errorDomain() == QWebEngineLoadingInfo::CertificateErrorDomain
                          ? CPageFailure::EKind::Certificate
                          : CPageFailure::EKind::Connection;
    failure.m_nCode = info.errorCode();
    failure.m_strEngineText = info.errorString().toStdString();
    return failure;
}

// Null when there is no bundle, the file cannot be opened, or QUiLoader fails; fnCreate then hosts
// the view in the pane itself.
QWidget* fnLoadTemplate(const CResourceBundle* module, QWidget* parent)
{
    QFile file(module ? module->fnTemplatePath(kTemplateId) : QString());
    if (!module || !file.open(QIODevice::ReadOnly))
        return nullptr;
    return QUiLoader().load(&file, parent);
}
} // namespace

CHtmlDlg::CHtmlDlg(const CResourceBundle* module) : m_pModule(module) {}

CHtmlDlg::~CHtmlDlg()
{
    // The page must go before its profile, or the engine warns and may leak the profile.
    delete m_pView;
    delete m_pPage;
}

bool CHtmlDlg::fnCreate(QWidget* parent)
{
    setParent(parent);
    QWidget* body = fnLoadTemplate(m_pModule, this);
    QWidget* host = body ? body->findChild<QWidget*>(QStringLiteral("browserHost")) : nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!host)
        host = this;
    else
        layout->addWidget(body);
    // A widget takes only one layout, so when the pane itself is the host, the layout made above
    // is reused rather than a second one being created.
    auto* hostLayout = host == this ? layout : new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    m_pProfile = new QWebEngineProfile(this); // no storage name: off the record
    // The page gets no QObject parent, which is why the destructor and fnRelease delete it by
    // hand.
    m_pPage = new QWebEnginePage(m_pProfile);
    m_pView = new QWebEngineView(host);
    m_pView->setPage(m_pPage);
    m_pView->setContextMenuPolicy(Qt::NoContextMenu);
    hostLayout->addWidget(m_pView);
    // A page the engine cannot load is said by a page of the program's own, not the engine's.
    m_pPage->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Focus given to the pane goes to the page; assistive tools hear what the pane is.
    setFocusProxy(m_pView);
    setAccessibleName(tr("Sign-in page"));
    m_pView->setAccessibleName(tr("Sign-in page"));
    // A DNS failure gives loadFailed; a load aborted for another one (-3) gives urlRedirect with
    // the aborted URL; started loads emit nothing.
    connect(m_pPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        const QString url = info.url().toString(QUrl::FullyEncoded);
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && fnHostGaveNoAnswer(info))
            emit loadFailed(fnPageFailure(info));
        else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                 info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            emit urlRedirect(url);
    });
    // Comes after the view so it follows it in the same layout; it needs host to already have
    // hostLayout.
    fnMakeProblemPage(host);
    // With no bundle nothing is loaded. Otherwise the bundle's page path is prefixed with the qrc
    // scheme.
    if (m_pModule)
        m_pPage->load(QUrl(QStringLiteral("qrc") + m_pModule->fnPagePath(kFirstPageId)));
    // Returns true in every case, even without a template or bundle.
    return true;
}

void CHtmlDlg::fnNavigate(const QString& url)
{
    if (!m_pPage)
        return;
    m_pProblemPage->hide();
    m_pView->show();
    // fromEncoded expects percent-encoded text, the same FullyEncoded form that urlRedirect
    // reports.
    m_pPage->load(QUrl::fromEncoded(url.toUtf8()));
}

void CHtmlDlg::fnMakeProblemPage(QWidget* host)
{
    m_pProblemPage = new QWidget(host);
    m_pProblemPage->setObjectName(QStringLiteral("problemPage"));
    m_pProblemPage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(m_pProblemPage);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(24);
    layout->addStretch();
    m_pProblemText = fnMakePaneText(m_pProblemPage, QString());
    m_pProblemText->setObjectName(QStringLiteral("problemText"));
    m_pProblemText->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_pProblemText);
    m_pProblemButton = fnMakePaneButton(m_pModule, m_pProblemPage, QString());
    m_pProblemButton->setObjectName(QStringLiteral("problemAction"));
    layout->addWidget(m_pProblemButton, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    host->layout()->addWidget(m_pProblemPage);
    m_pProblemPage->hide();
    // The button's click is re-emitted as actionClicked; what it means is up to the listener.
    connect(m_pProblemButton, &QPushButton::clicked, this, &CHtmlDlg::actionClicked);
}

void CHtmlDlg::fnShowProblem(const QString& text, const QString& action)
{
    if (!m_pProblemPage)
        return;
    m_pProblemText->setText(text);
    m_pProblemText->setAccessibleName(text);
    m_pProblemButton->setText(action);
    m_pProblemButton->setAccessibleName(action);
    if (m_pView)
        m_pView->hide();
    m_pProblemPage->show();
}

void CHtmlDlg::fnRelease()
{
    if (!m_pView)
        return;
    m_pProblemPage->hide();
    // The still shares the view's parent, and replaceWidget keeps the view's place in the layout;
    // without a layout it just shows where it was created.
    auto* still = new QLabel(m_pView->parentWidget());
    still->setObjectName(QStringLiteral("browserStill"));
    // The grab must happen before the view is deleted below.
    still->setPixmap(m_pView->grab());
    if (QLayout* layout = m_pView->parentWidget()->layout())
        layout->replaceWidget(m_pView, still);
    still->show();
    // The page goes before its profile, as in the destructor.
    delete m_pView;
    m_pView = nullptr;
    delete m_pPage;
    m_pPage = nullptr;
    // The profile goes last, after the page that uses it.
    delete m_pProfile;
    m_pProfile = nullptr;
}
