#include "CorvalenDlg.h"

#include "BrowserOpener.h"
#include "HtmlDlg.h"
#include "MessageBox.h"
#include "OrvaButtonEx.h"
#include "OrvaFont.h"
#include "OrvaProgBar.h"
#include "OrvaStaticEx.h"
#include "ProgressDlg.h"
#include "ResourceBundle.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
constexpr int kTemplateId = 902;
constexpr int kFontSizeStringId = 6000;
constexpr int kTitleStringId = 6008;
constexpr int kShareButtonId = 1002;
constexpr int kCloseButtonId = 1003;
constexpr int kPanePlaceholderId = 3000;
constexpr int kTitleLabelId = 5003;
constexpr qint64 kProgressIntervalMs = 40;
constexpr int kLeastPaneHeight = 200; // pixels the pane keeps on a short screen
// The background's title band and Share's strip keep their size; the pane's well stretches.
constexpr QMargins kBackgroundBorders(24, 88, 24, 92);

// Process-wide, like the bundle: created with the window's controls, gone with the window.
std::unique_ptr<QFont> g_pLabelFont;
} // namespace

CCorvalenDlg::CCorvalenDlg(CSingleInstance* instance) : m_pInstance(instance)
{
    m_icon = QIcon(QStringLiteral(":/icons/corvalen-256.png"));
    for (int size : {128, 64, 48, 32, 16})
        m_icon.addFile(QStringLiteral(":/icons/corvalen-%1.png").arg(size));
    const CResourceBundle* module = CResourceBundle::fnLoad(fnDefaultBundlePath());
    fnInit(module, kTemplateId, QStringLiteral("Pinterest"), nullptr, 1.0, 1.0);
    fnSetUserBitmapFile(QStringLiteral("Share\\Tandrel_bg.png"));
    fnEnableBackgroundImageStyle(0);
    fnSetBackgroundBorders(kBackgroundBorders);
    setObjectName(QStringLiteral("mainWindow"));
    fnSetMovedBySurface(true);
}

CCorvalenDlg::~CCorvalenDlg()
{
    m_pHtmlDlg.reset();
    g_pLabelFont.reset();
}

void CCorvalenDlg::DoDataExchange()
{
    COrvaOptionPage::DoDataExchange();
    fnBindControl(kShareButtonId, m_pShareButton);
    fnBindControl(kCloseButtonId, m_pCloseButton);
    fnBindControl(kTitleLabelId, m_pTitleLabel);
}

bool CCorvalenDlg::OnInitDialog()
{
    COrvaOptionPage::OnInitDialog();
    setWindowIcon(m_icon);
    fnInitControls();
    fnFitToScreen();
    fnShowSignInPage();
    // Last of all: only now may a second instance reach this window.
    if (m_pInstance) {
        connect(m_pInstance, &CSingleInstance::quitRequested, this, [] { _exit(0); });
        connect(m_pInstance, &CSingleInstance::raiseRequested, this, &CCorvalenDlg::fnBringToFront);
        connect(m_pInstance, &CSingleInstance::busyRequested, this, &CCorvalenDlg::fnTellBusy);
        if (!m_pInstance->fnListen())
            fnRefuseUnreachableInstance();
    }
    return true;
}

// An instance that "Corvalen q" could not reach must not run: the window ends at once.
void CCorvalenDlg::fnRefuseUnreachableInstance()
{
    m_nExitStatus = kExitInstanceUnreachable;
    const QString text = tr("Corvalen cannot listen in its instance folder \"%1\", so it could not be "
                            "ended or found by a second start.\nSet CORVALEN_RUNTIME_DIR to a folder of "
                            "your own with mode 0700.")
                             .arg(QString::fromStdString(m_pInstance->fnDirectory()));
    fnShowMessageBox(this, text, QMessageBox::Warning);
    QMetaObject::invokeMethod(
        this, [this] { done(IDCLOSE); }, Qt::QueuedConnection);
}

void CCorvalenDlg::fnInitControls()
{
    const CResourceBundle* module = fnModule();
    const int fontSize = module ? module->fnString(kFontSizeStringId).toInt() : 0;
    g_pLabelFont = COrvaFont().fnCreateFont(fontSize, 0, 0, 0, nullptr);
    m_pTitleLabel->fnInit(0);
    m_pTitleLabel->fnSetFont(g_pLabelFont.get());
    m_pTitleLabel->setText(module ? module->fnString(kTitleStringId) : QString());

    m_pShareButton->fnPrepareButton(0);
    if (module)
        m_pShareButton->fnSetDefaultImage(module->fnImagePath(QStringLiteral("Share\\Edit_CancelBtn.png")));
    m_pCloseButton->fnPrepareButton(0);
    if (module)
        m_pCloseButton->fnSetMainBitmapFile(
            module->fnImagePath(QStringLiteral("Share\\WindowsFrameBtns.png")), QString(), 108, 0, 36, 35, 0,
            0);
    if (!module || !module->fnIsLoaded()) { // bare window: plain words where the skin would be
        m_pShareButton->setText(tr("Share"));
        m_pCloseButton->setText(tr("Close"));
    }
    m_pShareButton->setAccessibleName(tr("Share"));
    m_pCloseButton->setAccessibleName(tr("Close"));
    connect(m_pShareButton, &QPushButton::clicked, this, &CCorvalenDlg::fnOnShare);
    connect(m_pCloseButton, &QPushButton::clicked, this, [this] { done(IDCLOSE); });
}

// The one place the pane is made: only when a sign-in page is to be shown, and then on it.
void CCorvalenDlg::fnShowSignInPage()
{
    if (!m_pHtmlDlg) {
        QWidget* placeholder = fnControl(kPanePlaceholderId);
        QRect area(16, 76, 568, 560); // where the template puts it, should the template be missing
        if (placeholder)
            area = QRect(placeholder->mapTo(this, QPoint(0, 0)), placeholder->size());
        else
            setFixedSize(area.right() + 17, area.bottom() + 85);
        m_pHtmlDlg = std::make_unique<CHtmlDlg>(fnModule());
        m_pHtmlDlg->setObjectName(QStringLiteral("browserPane"));
        m_pHtmlDlg->fnCreate(this);
        m_pHtmlDlg->setGeometry(area);
        m_pHtmlDlg->raise();
        m_pHtmlDlg->show();
        // Queued: the page's report is handled once the engine's notification has returned.
        connect(m_pHtmlDlg.get(), &CHtmlDlg::urlRedirect, this, &CCorvalenDlg::fnOnUrlRedirect,
                Qt::QueuedConnection);
    }
    m_pHtmlDlg->fnNavigate(QString::fromStdString(m_pController->fnAuthorizationUrl()));
    m_pHtmlDlg->setFocus(); // the keyboard starts on the page
}

// A screen too short for the whole window (a 1000-pixel screen at 2x): the pane gives up height,
// down to kLeastPaneHeight, and Share moves up with the window's bottom; Share never goes.
void CCorvalenDlg::fnFitToScreen()
{
    QWidget* pane = fnControl(kPanePlaceholderId);
    const QScreen* display = screen();
    if (!pane || !display)
        return;
    const int excess = height() - display->availableGeometry().height();
    const int given = std::min(excess, pane->height() - kLeastPaneHeight);
    if (given <= 0)
        return;
    pane->resize(pane->width(), pane->height() - given);
    m_pShareButton->move(m_pShareButton->pos() - QPoint(0, given));
    fnSetPageSize(size() - QSize(0, given));
}

void CCorvalenDlg::fnOnUrlRedirect(const QString& url)
{
    m_pController->fnOnPageLoaded(url.toStdString());
}

void CCorvalenDlg::fnOnShare()
{
    m_pController->fnOnShare();
}

void CCorvalenDlg::closeEvent(QCloseEvent* event)
{
    // A close request from the window system while photos are being sent would end the program
    // in the middle of the batch; the batch finishes first.
    if (m_pController->fnIsBusy()) {
        event->ignore();
        return;
    }
    COrvaOptionPage::closeEvent(event);
}

// Esc is the close button's key, and like a close request it waits while photos are being sent.
void CCorvalenDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        COrvaOptionPage::keyPressEvent(event);
        return;
    }
    if (!m_pController->fnIsBusy())
        m_pCloseButton->click();
}

// A second start was given photos: they are not taken into this run, and the user is told so
// without the upload being held up.
void CCorvalenDlg::fnTellBusy()
{
    fnBringToFront();
    fnShowMessageBoxLater(this,
                          tr("Corvalen is already at work on other photos, so the photos just given to it "
                             "were not taken. Give them again once it has finished."),
                          QMessageBox::Information);
}

void CCorvalenDlg::fnBringToFront()
{
    showNormal();
    raise();
    activateWindow();
}

// The service asked for a pause: the window keeps painting and takes the quit request meanwhile,
// and the progress window says why nothing moves.
bool CCorvalenDlg::fnWaitForService(long seconds, const std::string& why)
{
    if (m_pProgressDlg)
        m_pProgressDlg->fnSetNotice(QString::fromStdString(why));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    if (m_pProgressDlg)
        m_pProgressDlg->fnSetNotice(QString());
    return true;
}

// libcurl reports progress every 256 KiB or so, over a thousand times a second on a fast link.
// The window is painted and the quit request taken at most every kProgressIntervalMs, and once
// more when a photo has gone out whole.
bool CCorvalenDlg::fnShowTransfer(std::uint64_t sent, std::uint64_t total)
{
    if (sent < total && m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs)
        return true;
    m_progressClock.start();
    if (m_pProgressDlg)
        m_pProgressDlg->fnSetPhotoBytes(sent, total);
    fnPumpEvents();
    return true;
}

// A problem is shown to the user, who can then act on it (Share again, sign in again). Where no
// person can answer (no screen), it has gone to stderr instead and the run ends with a failure.
void CCorvalenDlg::fnShowProblem(const std::string& text)
{
    fnShowMessageBox(this, QString::fromStdString(text), QMessageBox::Warning);
    if (fnMessageBoxCanBeAnswered())
        return;
    m_nExitStatus = kExitUnattendedFailure;
    done(IDCLOSE);
}

void CCorvalenDlg::fnBeginWait()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CCorvalenDlg::fnEndWait()
{
    QApplication::restoreOverrideCursor();
}

void CCorvalenDlg::fnShowNotice(const std::string& text)
{
    fnShowMessageBox(this, QString::fromStdString(text), QMessageBox::NoIcon);
}

// The batch and Share again need no browser: the pane keeps a picture of its last page and its
// page, with the engine's renderer process, goes for the rest of the run.
void CCorvalenDlg::fnSignedIn()
{
    m_pHtmlDlg->fnRelease();
    m_pShareButton->setFocus();
}

// A fresh pane in place of the still picture, on the sign-in page.
void CCorvalenDlg::fnSignInAgain()
{
    m_pHtmlDlg.reset();
    fnShowSignInPage();
}

// A scan is converted on a thread of its own; meanwhile the window paints, takes the quit request
// and says what it is doing.
bool CCorvalenDlg::fnWhilePreparing()
{
    if (m_pProgressDlg)
        m_pProgressDlg->fnSetNotice(tr("Preparing the photo for the service\u2026"));
    fnPumpEvents();
    return true;
}

void CCorvalenDlg::fnPost(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void CCorvalenDlg::fnBeginBatch(int photoCount)
{
    setEnabled(false);
    m_pProgressDlg = new CProgressDlg(fnModule());
    m_pProgressDlg->fnCreate(this, nullptr); // placed over this window as its transient parent
    m_pProgressDlg->fnBar()->fnSendMessage(PBM_SETRANGE32, 0, photoCount);
    m_pProgressDlg->m_nMin = 0;
    m_pProgressDlg->m_nMax = photoCount;
    m_pProgressDlg->show();
}

void CCorvalenDlg::fnSetBatchPosition(int position)
{
    m_pProgressDlg->fnBar()->fnSendMessage(PBM_SETPOS, position, 0);
    m_pProgressDlg->fnSetPercent(position);
}

void CCorvalenDlg::fnEndBatch()
{
    m_pProgressDlg->DestroyWindow();
    delete m_pProgressDlg;
    m_pProgressDlg = nullptr;
    setEnabled(true);
}

void CCorvalenDlg::fnPumpEvents()
{
    // Paint and take the quit request, but no clicks or keys while a request runs.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// The opener's status is waited for: xdg-open starts whether or not it then finds a browser.
void CCorvalenDlg::fnOpenBoardPage(const std::string& url)
{
    const QUrl page = QUrl::fromEncoded(QByteArray::fromStdString(url));
    if (fnOpenInBrowser(page))
        return;
    fnShowMessageBox(this,
                     tr("Your photos are on the board, but Corvalen could not open the board page in your "
                        "browser. Its address is:\n%1")
                         .arg(page.toString()),
                     QMessageBox::Information);
    if (!fnMessageBoxCanBeAnswered())
        m_nExitStatus = kExitUnattendedFailure;
}

void CCorvalenDlg::fnEndDialog(int result)
{
    done(result);
}
