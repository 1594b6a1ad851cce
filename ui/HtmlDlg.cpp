#include "HtmlDlg.h"

#include "ResourceBundle.h"

#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {
constexpr int kTemplateId = 130;
constexpr int kFirstPageId = 103;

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
    auto* hostLayout = host == this ? layout : new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    m_pProfile = new QWebEngineProfile(this); // no storage name: off the record
    m_pPage = new QWebEnginePage(m_pProfile);
    m_pView = new QWebEngineView(host);
    m_pView->setPage(m_pPage);
    m_pView->setContextMenuPolicy(Qt::NoContextMenu);
    hostLayout->addWidget(m_pView);
    // Focus given to the pane goes to the page; assistive tools hear what the pane is.
    setFocusProxy(m_pView);
    setAccessibleName(tr("Sign-in page"));
    m_pView->setAccessibleName(tr("Sign-in page"));
    connect(m_pPage, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
            info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            emit urlRedirect(info.url().toString(QUrl::FullyEncoded));
    });
    if (m_pModule)
        m_pPage->load(QUrl(QStringLiteral("qrc") + m_pModule->fnPagePath(kFirstPageId)));
    return true;
}

void CHtmlDlg::fnNavigate(const QString& url)
{
    if (m_pPage)
        m_pPage->load(QUrl::fromEncoded(url.toUtf8()));
}

void CHtmlDlg::fnRelease()
{
    if (!m_pView)
        return;
    auto* still = new QLabel(m_pView->parentWidget());
    still->setObjectName(QStringLiteral("browserStill"));
    still->setPixmap(m_pView->grab());
    if (QLayout* layout = m_pView->parentWidget()->layout())
        layout->replaceWidget(m_pView, still);
    still->show();
    // The page goes before its profile, as in the destructor.
    delete m_pView;
    m_pView = nullptr;
    delete m_pPage;
    m_pPage = nullptr;
    delete m_pProfile;
    m_pProfile = nullptr;
}
