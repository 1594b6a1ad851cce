/*
 * A transparent QLabel whose text colour and font are set through fnInit and fnSetFont.
 */
#include "orvagui/OrvaStaticEx.h"

COrvaStaticEx::COrvaStaticEx(QWidget* parent) : QLabel(parent) {}

void COrvaStaticEx::fnInit(int style)
{
    setAttribute(Qt::WA_TranslucentBackground);
    QPalette palette = this->palette();
    // Only style 1 takes the secondary colour; every other value gets the ordinary one.
    palette.setColor(QPalette::WindowText, style == 1 ? QColor(0xA0, 0xA8, 0xB8) : QColor(0xF2, 0xF3, 0xF5));
    setPalette(palette);
}

void COrvaStaticEx::fnSetFont(const QFont* font)
{
    setFont(font ? *font : QFont());
}
