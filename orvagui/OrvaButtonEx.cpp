/*
 * Draws a skinned push button from one of two image sources. One is a strip cut into state cells,
 * picked by fnStateIndex from the enabled, pressed and hover state; the other is a default image
 * with an optional hover image and a dark tint for press or hover. Images load through fnLoadSkin
 * at the widget's device pixel ratio, and fnCellRect scales the 1x cell geometry to the strip's
 * ratio. Text is drawn bold and white over either, and a focused button gets a rounded ring on
 * top; with no usable image the stock QPushButton painting is used.
 */
#include "orvagui/OrvaButtonEx.h"

#include "orvagui/OrvaSkin.h"

#include <QPainter>
#include <algorithm>

COrvaButtonEx::COrvaButtonEx(QWidget* parent) : QPushButton(parent) {}

void COrvaButtonEx::fnPrepareButton(int /*style*/)
{
    // Flat and not auto-default, so the stock frame and default-button look do not show; focus
    // comes only by Tab, not by a click.
    setFlat(true);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // WA_Hover repaints the button on enter and leave, so changes of underMouse() show up.
    setAttribute(Qt::WA_Hover);
}

void COrvaButtonEx::fnSetDefaultImage(const QString& imagePath, const QString& hoverImagePath)
{
    // Loaded at the current device pixel ratio; when no hover path is given, any hover image from
    // an earlier call is kept.
    m_defaultImage = fnLoadSkin(imagePath, devicePixelRatioF());
    if (!hoverImagePath.isEmpty())
        m_hoverImage = fnLoadSkin(hoverImagePath, devicePixelRatioF());
    update();
}

void COrvaButtonEx::fnSetMainBitmapFile(const QString& imagePath, const QString& /*maskPath*/, int stripWidth,
                                        int originX, int cellWidth, int cellHeight, int originY, int gap)
{
    m_strip = fnLoadSkin(imagePath, devicePixelRatioF());
    m_nStripWidth = stripWidth;
    m_nOriginX = originX;
    m_nCellWidth = cellWidth;
    m_nCellHeight = cellHeight;
    m_nOriginY = originY;
    m_nGap = gap;
    update();
}

int COrvaButtonEx::fnStateIndex() const
{
    // Counts the whole cells in the strip: width 100, cells of 30 and a gap of 5 give
    // (100+5)/(30+5) = 3 cells.
    const int cells = m_nCellWidth > 0 ? (m_nStripWidth + m_nGap) / (m_nCellWidth + m_nGap) : 0;
    int state = 0;
    if (!isEnabled())
        state = 3;
    else if (isDown())
        state = 2;
    else if (underMouse())
        state = 1;
    // A state past the strip's last cell falls back to normal: with 3 cells, a disabled button
    // (state 3) draws cell 0.
    return state < cells ? state : 0;
}

// In the strip's own pixels: the geometry is given at 1x, the strip may be drawn for 2x.
QRectF COrvaButtonEx::fnCellRect(int index) const
{
    // Cells sit side by side from originX, each cellWidth plus gap apart; cell 2 with width 30 and
    // gap 5 starts at originX + 70.
    const QRectF cell(m_nOriginX + index * (m_nCellWidth + m_nGap), m_nOriginY, m_nCellWidth, m_nCellHeight);
    const qreal ratio = m_strip.devicePixelRatio();
    return QRectF(cell.topLeft() * ratio, cell.size() * ratio);
}

void COrvaButtonEx::paintEvent(QPaintEvent* event)
{
    // The strip is used only with positive cell sizes; otherwise the default image is tried.
    const bool hasStrip = !m_strip.isNull() && m_nCellWidth > 0 && m_nCellHeight > 0;
    if (!hasStrip && m_defaultImage.isNull()) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Disabled buttons are dimmed on top of any disabled cell the strip has.
    if (!isEnabled())
        painter.setOpacity(0.45);
    if (hasStrip) {
        painter.drawPixmap(QRectF(rect()), m_strip, fnCellRect(fnStateIndex()));
    } else {
        const bool hover = underMouse() && !m_hoverImage.isNull();
        painter.drawPixmap(rect(), hover ? m_hoverImage : m_defaultImage);
        // The tint marks a press (alpha 40) and, only when there is no hover image, hover (alpha
        // 18).
        if (isDown() || (underMouse() && m_hoverImage.isNull()))
            painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 40 : 18));
    }
    if (!text().isEmpty()) {
        painter.setPen(QColor(0xFF, 0xFF, 0xFF));
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
    // The ring is drawn last so it lies over image and text.
    if (hasFocus())
        fnDrawFocusRing(painter);
}

// White against both the dark panels and the accent fills the skins put beside it (contrast
// over 4.5:1 with either), kFocusRingWidth pixels wide along the button's edge, rounded like its
// face: WCAG 2.2's focus appearance asks for 3:1 and 2 pixels.
void COrvaButtonEx::fnDrawFocusRing(QPainter& painter) const
{
    // Resets the dimming set for disabled buttons, so the ring is drawn at full strength.
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen width so the stroke, centred on the path, stays inside the widget:
    // width 3 on a 100x40 button gives a 97x37 ring with radius 18.5.
    const qreal half = kFocusRingWidth / 2.0;
    const QRectF ring = QRectF(rect()).adjusted(half, half, -half, -half);
    const qreal radius = std::min(ring.width(), ring.height()) / 2;
    painter.setPen(QPen(kFocusRingColour, kFocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}
