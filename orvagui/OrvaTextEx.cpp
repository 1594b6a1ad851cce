#include "orvagui/OrvaTextEx.h"

#include <QFontMetricsF>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>
#include <memory>

namespace {
std::unique_ptr<QTextDocument> fnCopyDocument(const QTextDocument* document)
{
    return std::unique_ptr<QTextDocument>(document->clone());
}
} // namespace

COrvaTextEx::COrvaTextEx(QWidget* parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::NoFocus); // keys belong to the window (Enter, Esc), not to the text
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
}

void COrvaTextEx::fnInit(int style)
{
    QPalette palette = this->palette();
    const QColor text = style == 1 ? QColor(0xA0, 0xA8, 0xB8) : QColor(0xF2, 0xF3, 0xF5);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Highlight, QColor(0xE6, 0x00, 0x23));
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    setPalette(palette);
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #5a6478; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

void COrvaTextEx::fnSetFont(const QFont* font)
{
    setFont(font ? *font : QFont());
    document()->setDefaultFont(font ? *font : QFont());
}

void COrvaTextEx::fnSetText(const QString& text)
{
    m_strText = text;
    setPlainText(text);
    // A list item ("\u2022 " at the start of a line) wraps under its own text, not under the bullet.
    const QString bullet = QStringLiteral("\u2022 ");
    const qreal hang = QFontMetricsF(document()->defaultFont()).horizontalAdvance(bullet);
    QTextCursor cursor(document());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (!block.text().startsWith(bullet))
            continue;
        QTextBlockFormat format = block.blockFormat();
        format.setLeftMargin(hang);
        format.setTextIndent(-hang);
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
}

void COrvaTextEx::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // The editor lays a long text out bit by bit while idle, and its scroll bar grows as it does:
    // End would stop short of the last lines. The whole text is laid out at once instead.
    document()->size();
}

int COrvaTextEx::fnTextHeight(int width) const
{
    const auto copy = fnCopyDocument(document());
    copy->setTextWidth(width);
    return static_cast<int>(std::ceil(copy->size().height()));
}

int COrvaTextEx::fnNaturalWidth() const
{
    const auto copy = fnCopyDocument(document());
    copy->setTextWidth(-1);
    return static_cast<int>(std::ceil(copy->idealWidth()));
}
