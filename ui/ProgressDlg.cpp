#include "ProgressDlg.h"

#include "OrvaButtonEx.h"
#include "OrvaProgBar.h"
#include "OrvaStaticEx.h"
#include "ResourceBundle.h"

#include <QCloseEvent>

namespace {
constexpr int kTemplateId = 132;
constexpr int kMessageStringId = 6101;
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
    setObjectName(QStringLiteral("progressDialog"));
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
    m_pMessageLabel->setText(m_strMessage);
    fnSetPercent(0);
    m_pCancelButton->hide();
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
    return true;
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
}

void CProgressDlg::fnSetLine(const QString& line)
{
    fnSetChangedText(m_pMessageLabel,
                     line.isEmpty() ? m_strMessage : m_strMessage + QLatin1Char('\n') + line);
}

void CProgressDlg::closeEvent(QCloseEvent* event)
{
    event->ignore(); // only the batch that opened the window closes it
}
