#include "ui/CorvalenDlg.h"

#include "instance/SingleInstance.h"
#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaFont.h"
#include "orvagui/OrvaProgBar.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"
#include "signin/PageFailure.h"
#include "ui/BrowserOpener.h"
#include "ui/ConnectPage.h"
#include "ui/HtmlDlg.h"
#include "ui/MessageBox.h"
#include "ui/PhotoChooser.h"
#include "ui/ProgressDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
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
    fnInitKeepControls();
    fnFitToScreen();
    if (m_pConnector && m_pConnector->fnNeedsApp())
        fnShowConnectPage();
    else
        m_pController->fnStart();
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
    if (m_pConnector) {
        m_pSettingsLink = new QPushButton(tr("Service settings\u2026"), this);
        m_pSettingsLink->setObjectName(QStringLiteral("serviceSettingsLink"));
        m_pSettingsLink->setAccessibleName(m_pSettingsLink->text());
        m_pSettingsLink->setFlat(true);
        m_pSettingsLink->setCursor(Qt::PointingHandCursor);
        m_pSettingsLink->setStyleSheet(
            QStringLiteral("color: #a0a8b8; text-decoration: underline; border: none;"));
        const QRect share = m_pShareButton->geometry();
        m_pSettingsLink->setGeometry(16, share.center().y() - 12, share.left() - 24, 24);
        connect(m_pSettingsLink, &QPushButton::clicked, this, &CCorvalenDlg::fnShowConnectPage);
    }
}

// Where the pane goes: the template's placeholder (its own place, should the template miss).
QRect CCorvalenDlg::fnPaneArea()
{
    if (QWidget* placeholder = fnControl(kPanePlaceholderId))
        return QRect(placeholder->mapTo(this, QPoint(0, 0)), placeholder->size());
    const QRect area(16, 76, 568, 560);
    setFixedSize(area.right() + 17, area.bottom() + 85);
    return area;
}

// The connect page in place of the pane; the pane, if any, waits behind it as it was.
void CCorvalenDlg::fnShowConnectPage()
{
    if (m_pController->fnIsBusy())
        return;
    if (!m_pConnectPage) {
        m_pConnectPage = new CConnectPage(fnModule(), this);
        m_pConnectPage->setGeometry(fnPaneArea());
        connect(m_pConnectPage, &CConnectPage::connectClicked, this, &CCorvalenDlg::fnOnConnect);
        connect(m_pConnectPage, &CConnectPage::backClicked, this, &CCorvalenDlg::fnLeaveConnectPage);
    }
    m_pConnectPage->fnSetValues(m_pConnector->fnAppShown());
    m_pConnectPage->fnSetCanGoBack(m_pHtmlDlg != nullptr && !m_pConnector->fnNeedsApp());
    if (m_pHtmlDlg)
        m_pHtmlDlg->hide();
    if (m_pSettingsLink)
        m_pSettingsLink->hide();
    m_pConnectPage->show();
    m_pConnectPage->raise();
}

void CCorvalenDlg::fnLeaveConnectPage()
{
    m_pConnectPage->hide();
    if (m_pSettingsLink)
        m_pSettingsLink->show();
    if (m_pHtmlDlg)
        m_pHtmlDlg->show();
}

// The app is kept and the sign-in starts with it, on a fresh pane; a wrong value is named and
// nothing changes.
void CCorvalenDlg::fnOnConnect()
{
    const CAppProblems problems = m_pConnector->fnConnect(m_pConnectPage->fnValues());
    m_pConnectPage->fnShowProblems(problems);
    if (!problems.fnOk())
        return;
    fnLeaveConnectPage();
    m_pHtmlDlg.reset();
    m_pController->fnStart();
}

// The keep-signed-in controls sit in the strip between the pane and Share, hidden until used.
void CCorvalenDlg::fnInitKeepControls()
{
    QWidget* placeholder = fnControl(kPanePlaceholderId);
    const QRect pane = placeholder ? QRect(placeholder->mapTo(this, QPoint(0, 0)), placeholder->size())
                                   : QRect(16, 76, 568, 560);
    m_pKeepBox = new QCheckBox(tr("Keep me signed in on this computer"), this);
    m_pKeepBox->setObjectName(QStringLiteral("keepSignedIn"));
    m_pKeepBox->setGeometry(pane.left(), pane.bottom() + 2, pane.width(), 18);
    m_pKeepLine = new QLabel(this);
    m_pKeepLine->setObjectName(QStringLiteral("keepLine"));
    m_pKeepLine->setWordWrap(true);
    m_pKeepLine->setGeometry(pane.left(), height() - 20, pane.width(), 18);
    m_pSignedInAs = new QLabel(this);
    m_pSignedInAs->setObjectName(QStringLiteral("signedInAs"));
    m_pSignedInAs->setGeometry(pane.left(), pane.bottom() + 2, pane.width(), 18);
    m_pTryAgain = new QPushButton(tr("Try again"), this);
    m_pTryAgain->setObjectName(QStringLiteral("tryAgain"));
    m_pTryAgain->setGeometry(pane.center().x() - 60, pane.center().y(), 120, 32);
    for (QWidget* control : {static_cast<QWidget*>(m_pKeepBox), static_cast<QWidget*>(m_pKeepLine),
                             static_cast<QWidget*>(m_pSignedInAs), static_cast<QWidget*>(m_pTryAgain)})
        control->hide();
    connect(m_pKeepBox, &QCheckBox::toggled, this,
            [this](bool keep) { m_pController->fnOnKeepChoice(keep); });
    connect(m_pSignedInAs, &QLabel::linkActivated, this, [this] { m_pController->fnOnSignOut(); });
    connect(m_pTryAgain, &QPushButton::clicked, this, [this] {
        m_pTryAgain->hide();
        fnSetLine({});
        m_pController->fnStart();
    });
}

// The line under the box; where nobody sees the window, what it tells goes to stderr.
void CCorvalenDlg::fnSetLine(const QString& text, bool bTell)
{
    m_pKeepLine->setText(text);
    m_pKeepLine->setVisible(!text.isEmpty());
    if (bTell && !text.isEmpty() && !fnMessageBoxCanBeAnswered())
        std::fprintf(stderr, "Corvalen: %s\n", text.toLocal8Bit().constData());
}

void CCorvalenDlg::fnShowSignIn(const std::string& line)
{
    m_pSignedInAs->hide();
    m_pTryAgain->hide();
    fnSetLine(QString::fromStdString(line));
    if (m_pHtmlDlg && !m_pHtmlDlg->fnView())
        m_pHtmlDlg.reset(); // a still picture of an earlier page: a fresh pane in its place
    fnShowSignInPage();
}

void CCorvalenDlg::fnShowKeepChoice(bool checked, bool enabled, const std::string& line)
{
    const QSignalBlocker quiet(m_pKeepBox); // showing the choice is not making it
    m_pKeepBox->setChecked(checked);
    m_pKeepBox->setEnabled(enabled);
    m_pKeepBox->show();
    // Why the box cannot be used matters to a user who chose it; to others it is a quiet note.
    if (!line.empty())
        fnSetLine(QString::fromStdString(line), checked);
}

void CCorvalenDlg::fnShowKeptSignIn(const std::string& user)
{
    m_pKeepBox->hide();
    m_pSignedInAs->setText(tr("Signed in as %1 \u2014 <a href=\"signout\">Sign out</a>")
                               .arg(QString::fromStdString(user).toHtmlEscaped()));
    m_pSignedInAs->setVisible(!user.empty());
}

// Where nobody could press Try again, the run ends as after any other problem.
void CCorvalenDlg::fnOfferTryAgain(const std::string& line)
{
    fnSetLine(QString::fromStdString(line));
    if (!fnMessageBoxCanBeAnswered()) {
        m_nExitStatus = kExitUnattendedFailure;
        done(IDCLOSE);
        return;
    }
    m_pTryAgain->show();
    m_pTryAgain->raise();
}

// The one place the pane is made: only when a sign-in page is to be shown, and then on it.
void CCorvalenDlg::fnShowSignInPage()
{
    if (!m_pHtmlDlg) {
        const QRect area = fnPaneArea();
        m_pHtmlDlg = std::make_unique<CHtmlDlg>(fnModule());
        m_pHtmlDlg->setObjectName(QStringLiteral("browserPane"));
        m_pHtmlDlg->fnCreate(this);
        m_pHtmlDlg->setGeometry(area);
        m_pHtmlDlg->raise();
        m_pHtmlDlg->show();
        // Queued: the page's report is handled once the engine's notification has returned.
        connect(m_pHtmlDlg.get(), &CHtmlDlg::urlRedirect, this, &CCorvalenDlg::fnOnUrlRedirect,
                Qt::QueuedConnection);
        connect(m_pHtmlDlg.get(), &CHtmlDlg::loadFailed, this, [this](const CPageFailure& failure) {
            fnPost([this, failure] { m_pController->fnOnPageFailed(failure); });
        });
        connect(m_pHtmlDlg.get(), &CHtmlDlg::actionClicked, this, &CCorvalenDlg::fnShowSignInPage);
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
    if (m_pConnectPage && m_pConnectPage->isVisible() && m_pConnector->fnNeedsApp()) {
        fnShowNotice(tr("Connect Corvalen to the service first: enter your app's id, secret and redirect "
                        "URI, then press Connect.")
                         .toStdString());
        return;
    }
    m_pController->fnOnShare();
}

// The sign-in stopped on a page the service could not give or on a refusal: the pane says so and
// offers to start the sign-in again.
void CCorvalenDlg::fnShowPageProblem(const std::string& text, EPageProblem problem)
{
    if (m_pHtmlDlg)
        m_pHtmlDlg->fnShowProblem(QString::fromStdString(text), problem == EPageProblem::Unreachable
                                                                    ? tr("Try again")
                                                                    : tr("Sign in again"));
}

// Started without photos: the chooser names them, as the file system spells them.
std::optional<std::vector<std::string>> CCorvalenDlg::fnChoosePhotos()
{
    const std::optional<QStringList> chosen = fnChoosePhotoFiles(this);
    if (!chosen)
        return std::nullopt;
    std::vector<std::string> photos;
    for (const QString& file : *chosen)
        photos.push_back(QFile::encodeName(file).toStdString());
    return photos;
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
bool CCorvalenDlg::fnWaitForService(long seconds, const std::string& /*why*/)
{
    m_progress.fnWaiting(seconds, std::chrono::steady_clock::now());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < seconds * 1000) {
        fnShowProgress(); // the seconds left
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    }
    return true;
}

void CCorvalenDlg::fnShowProgress()
{
    if (!m_pProgressDlg)
        return;
    m_pProgressDlg->fnBar()->fnSendMessage(PBM_SETPOS, m_progress.fnBarPosition(), 0);
    m_pProgressDlg->fnSetLine(QString::fromStdString(m_progress.fnLine(std::chrono::steady_clock::now())));
}

// libcurl reports progress every 256 KiB or so, over a thousand times a second on a fast link.
// The window is painted and the quit request taken at most every kProgressIntervalMs, and once
// more when a photo has gone out whole.
bool CCorvalenDlg::fnShowTransfer(std::uint64_t sent, std::uint64_t total)
{
    if (sent < total && m_progressClock.isValid() && m_progressClock.elapsed() < kProgressIntervalMs)
        return true;
    m_progressClock.start();
    m_progress.fnTransfer(sent, total, std::chrono::steady_clock::now());
    fnShowProgress();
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
    if (m_pHtmlDlg) // a kept sign-in never made one
        m_pHtmlDlg->fnRelease();
    m_pKeepBox->hide();
    m_pShareButton->setFocus();
}

// A fresh pane in place of the still picture, on the sign-in page.
void CCorvalenDlg::fnSignInAgain()
{
    m_pSignedInAs->hide();
    m_pHtmlDlg.reset();
    fnShowSignInPage();
}

// A scan is converted on a thread of its own; meanwhile the window paints, takes the quit request
// and says what it is doing.
bool CCorvalenDlg::fnWhilePreparing()
{
    m_progress.fnPreparing();
    fnShowProgress();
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
    // The bar moves with the bytes of the batch; the percentage counts whole photos.
    m_progress.fnBeginBatch(photoCount);
    m_pProgressDlg->fnBar()->fnSendMessage(PBM_SETRANGE32, 0, m_progress.fnBarMax());
    m_pProgressDlg->m_nMin = 0;
    m_pProgressDlg->m_nMax = photoCount;
    m_pProgressDlg->show();
}

void CCorvalenDlg::fnBeginPhoto(int index, const std::string& path)
{
    m_progress.fnBeginPhoto(index, path);
    fnShowProgress();
}

void CCorvalenDlg::fnSetBatchPosition(int position)
{
    m_progress.fnPhotosDone(position);
    fnShowProgress();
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
