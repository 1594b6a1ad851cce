#pragma once

#include <QLabel>

// A label drawn straight onto the skin: transparent, light text.
class COrvaStaticEx : public QLabel
{
    Q_OBJECT

public:
    explicit COrvaStaticEx(QWidget* parent = nullptr);

    // style 0: the skin's ordinary text; 1: dimmed secondary text.
    void fnInit(int style);
    // The font is the caller's and must outlive the label; null restores the default font.
    void fnSetFont(const QFont* font);
};
