#include "ui/ProgressDlg.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaProgBar.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"

#include <QCloseEvent>

namespace {
constexpr int kTemplateId = 132;
constexpr int kMessageStringId = 6101;
// The panel's rounded corners and title band keep their size; the rest stretches as the message
// grows.
constexpr QMargins kPanelBorders(24, 52, 24, 16);
} // namespace

QString fnPercentText(int pos, int min, int max)
{
    const double quotient = static_cast<double>(pos - min) / static_cast<double>(max - min);
    return QString::asprintf("%d%%", static_cast<int>(quotient * 100));
}

CProgressDlg::CProgressDlg(const CResourceBundle* module)
{
    fnInit(module, kTemplateId, QString(), nullptr, 1.0, 1.0);
    fnSetUserBitmapFile(QStringLiteral("Cindral\\DlgPanelBG.png"));
    fnEnableBackgroundImageStyle(0);
    fnSetBackgroundBorders(kPanelBorders);
    setObjectName(QStringLiteral("progressDialog"));
    setWindowTitle(tr("Uploading photos"));
    setAccessibleName(tr("Uploading photos"));
}

void CProgressDlg::DoDataExchange()
{
    COrvaOptionPage::DoDataExchange();
    fnBindControl(1011, m_pFirstLabel);
    fnBindControl(1009, m_pMessageLabel);
    fnBindControl(1010, m_pPercentLabel);
    fnBindControl(1008, m_pProgressBar);
    fnBindControl(1012, m_pCancelButton);
}

bool CProgressDlg::OnInitDialog()
{
    COrvaOptionPage::OnInitDialog();
    m_pFirstLabel->fnInit(0);
    m_pMessageLabel->fnInit(0);
    m_pPercentLabel->fnInit(0);
    m_pProgressBar->fnInit();
    m_pCancelButton->fnPrepareButton(0);
    m_hBar = m_pProgressBar;
    m_hBar->fnShowProgressText(false);
    m_strMessage = fnModule() ? fnModule()->fnString(kMessageStringId) : QString();
    m_pProgressBar->setAccessibleName(tr("Photos uploaded"));
    fnSetMessage(m_strMessage);
    fnSetPercent(0);
    m_pCancelButton->hide();
    // Placed when shown: over its parent, which the window system knows as its transient parent.
    return true;
}

// The message grows downwards with its text and font instead of being cut off; the bar, the
// percentage and the window move down with it. It never shrinks back while the window is up.
void CProgressDlg::fnSetMessage(const QString& text)
{
    if (m_pMessageLabel->text() == text)
        return;
    m_pMessageLabel->setText(text);
    const int taller = m_pMessageLabel->heightForWidth(m_pMessageLabel->width()) - m_pMessageLabel->height();
    if (taller <= 0)
        return;
    m_pMessageLabel->resize(m_pMessageLabel->width(), m_pMessageLabel->height() + taller);
    for (QWidget* below : {static_cast<QWidget*>(m_pProgressBar), static_cast<QWidget*>(m_pPercentLabel),
                           static_cast<QWidget*>(m_pCancelButton)})
        below->move(below->pos() + QPoint(0, taller));
    fnSetPageSize(size() + QSize(0, taller));
}

namespace {
// A label laid out again only when its text really changes.
void fnSetChangedText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}
} // namespace

void CProgressDlg::fnSetPercent(int pos)
{
    fnSetChangedText(m_pPercentLabel, fnPercentText(pos, m_nMin, m_nMax));
    // What assistive tools read for the bar: "2 of 3 photos".
    m_pProgressBar->setAccessibleDescription(tr("%1 of %2 photos").arg(pos - m_nMin).arg(m_nMax - m_nMin));
}

void CProgressDlg::fnSetLine(const QString& line)
{
    fnSetMessage(line.isEmpty() ? m_strMessage : m_strMessage + QLatin1Char('\n') + line);
}

void CProgressDlg::closeEvent(QCloseEvent* event)
{
    event->ignore(); // only the batch that opened the window closes it
}
