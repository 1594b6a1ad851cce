#pragma once

#include "orvagui/OrvaOptionPage.h"

class COrvaButtonEx;
class COrvaProgBar;
class COrvaStaticEx;

// The small window that counts the photos of a batch and shows the line the batch's progress
// (controller/BatchProgress) words. Only its owner closes it: Enter and Esc do nothing.
class CProgressDlg : public COrvaOptionPage
{
    Q_OBJECT

public:
    explicit CProgressDlg(const CResourceBundle* module);

    // Percentage of photos done for a bar position, truncated: 2 of 3 shows "66%".
    void fnSetPercent(int pos);
    // The line under the message (the photo, its bytes, the rate; or what the batch waits for);
    // empty takes it away.
    void fnSetLine(const QString& line);
    COrvaProgBar* fnBar() const { return m_hBar; }

    int m_nMin = 0;
    int m_nMax = 1;

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void OnOK() override {}
    void OnCancel() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    void fnSetMessage(const QString& text);

    COrvaStaticEx* m_pFirstLabel = nullptr;
    COrvaStaticEx* m_pMessageLabel = nullptr;
    COrvaStaticEx* m_pPercentLabel = nullptr;
    COrvaProgBar* m_pProgressBar = nullptr;
    COrvaButtonEx* m_pCancelButton = nullptr;
    COrvaProgBar* m_hBar = nullptr;
    QString m_strMessage;
};

// The percentage text for a position in [min, max]: integer differences, double quotient,
// times 100, truncated toward zero.
QString fnPercentText(int pos, int min, int max);
