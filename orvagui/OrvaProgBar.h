#pragma once

#include <QProgressBar>

// Progress bar messages the bar understands, with the values the platform gives them.
inline constexpr unsigned PBM_SETPOS = 0x0400 + 2;
inline constexpr unsigned PBM_SETRANGE32 = 0x0400 + 6;

// A slim skinned progress bar.
class COrvaProgBar : public QProgressBar
{
    Q_OBJECT

public:
    explicit COrvaProgBar(QWidget* parent = nullptr);

    void fnInit();
    // The toolkit's own text on the bar ("42%"); off where a separate label shows it.
    void fnShowProgressText(bool show);
    // The standard progress bar messages: PBM_SETRANGE32 (low, high), PBM_SETPOS (pos, 0).
    // Returns what the message returns (the previous position for PBM_SETPOS).
    long long fnSendMessage(unsigned message, long long wParam, long long lParam);
};
