#pragma once

#include <QTextEdit>

// Text drawn straight onto the skin that may run long: it wraps at word boundaries, and anywhere
// in a word too long for a line (a long file path), scrolls vertically once it is taller than its
// box, and can be selected and copied. Plain text only; the reader cannot change it. Lines that
// start with a bullet ("\u2022 ") wrap under their own text.
class COrvaTextEx : public QTextEdit
{
    Q_OBJECT

public:
    explicit COrvaTextEx(QWidget* parent = nullptr);

    // style 0: the skin's ordinary text; 1: dimmed secondary text (as COrvaStaticEx).
    void fnInit(int style);
    // The font is the caller's and must outlive the control; null restores the default font.
    void fnSetFont(const QFont* font);
    void fnSetText(const QString& text);
    QString fnText() const { return m_strText; }

    // The height the whole text takes when wrapped to this width, in pixels.
    int fnTextHeight(int width) const;
    // The width of the widest line without wrapping, in pixels.
    int fnNaturalWidth() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_strText;
};
