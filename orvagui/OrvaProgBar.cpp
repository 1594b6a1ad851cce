/*
 * A QProgressBar restyled by a stylesheet that also takes two integer progress messages through
 * fnSendMessage, mapping them onto setRange and setValue.
 */
#include "orvagui/OrvaProgBar.h"

COrvaProgBar::COrvaProgBar(QWidget* parent) : QProgressBar(parent) {}

void COrvaProgBar::fnInit()
{
    setStyleSheet(QStringLiteral("QProgressBar { background: #3a4150; border: none; border-radius: 5px; }"
                                 "QProgressBar::chunk { background: #e60023; border-radius: 5px; }"));
}

void COrvaProgBar::fnShowProgressText(bool show)
{
    setTextVisible(show);
}

long long COrvaProgBar::fnSendMessage(unsigned message, long long wParam, long long lParam)
{
    switch (message) {
    case PBM_SETRANGE32:
        // wParam is the low end and lParam the high end, both narrowed to int.
        setRange(static_cast<int>(wParam), static_cast<int>(lParam));
        return 0;
    case PBM_SETPOS: {
        // Read before setValue so it can be returned; at 40, setting 75 returns 40.
        const int previous = value();
        setValue(static_cast<int>(wParam));
        return previous;
    }
    default:
        return 0;
    }
}
