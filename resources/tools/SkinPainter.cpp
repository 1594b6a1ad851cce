// Draws the skin images and the program's icon set into a folder. Run at build time, so the
// bundle's images come from this source instead of committed binaries.

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <utility>

namespace {
const QColor kAccent(0xE6, 0x00, 0x23);
const QColor kAccentDark(0xB8, 0x00, 0x1C);
const QColor kInk(0x1F, 0x23, 0x2B);
const QColor kInkLight(0x2C, 0x32, 0x3D);

// Pixels per skin pixel of the images being drawn: 1, then 2 for the "@2x" set.
qreal g_dScale = 1.0;

// A canvas of width x height skin pixels; a painter on it draws in skin pixels at g_dScale.
QImage fnCanvas(int width, int height)
{
    QImage image(qRound(width * g_dScale), qRound(height * g_dScale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(g_dScale);
    image.fill(Qt::transparent);
    return image;
}

QRectF fnBounds(const QImage& image)
{
    return QRectF(QPointF(0, 0), image.deviceIndependentSize());
}

void fnPanel(QPainter& painter, const QRectF& rect, qreal radius)
{
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, kInkLight);
    fill.setColorAt(1, kInk);
    painter.setPen(QPen(QColor(255, 255, 255, 28), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Main window: dark panel, accent line under the title, light well behind the sign-in pane.
QImage fnMainBackground()
{
    QImage image = fnCanvas(600, 720);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    fnPanel(painter, fnBounds(image), 14);
    painter.fillRect(QRectF(24, 62, 552, 2), kAccent);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF7, 0xF7, 0xF8));
    painter.drawRoundedRect(QRectF(14, 74, 572, 564), 10, 10);
    return image;
}

QImage fnProgressBackground()
{
    QImage image = fnCanvas(440, 180);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    fnPanel(painter, fnBounds(image), 12);
    painter.fillRect(QRectF(24, 44, 392, 2), kAccent);
    return image;
}

// Share button: an accent pill.
QImage fnShareButton()
{
    QImage image = fnCanvas(200, 44);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 44);
    fill.setColorAt(0, kAccent);
    fill.setColorAt(1, kAccentDark);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 199, 43), 22, 22);
    return image;
}

// Close button strip: normal, hover and pressed states, 36 x 35 each.
QImage fnCloseStrip()
{
    QImage image = fnCanvas(108, 35);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor backs[] = {Qt::transparent, QColor(255, 255, 255, 36), kAccent};
    for (int state = 0; state < 3; ++state) {
        const QRectF cell(state * 36 + 2, 2, 32, 31);
        painter.setPen(Qt::NoPen);
        painter.setBrush(backs[state]);
        painter.drawEllipse(cell.center(), 15, 15);
        painter.setPen(QPen(QColor(0xEE, 0xEE, 0xF0), 2.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = cell.center();
        painter.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        painter.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
    }
    return image;
}

// Message box OK button strip: normal, hover and pressed states, 96 x 32 each, an accent pill.
QImage fnOkButtonStrip()
{
    QImage image = fnCanvas(288, 32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tops[] = {kAccent, kAccent.lighter(118), kAccentDark};
    const QColor bottoms[] = {kAccentDark, kAccent, kAccentDark.darker(115)};
    for (int state = 0; state < 3; ++state) {
        const QRectF cell(state * 96 + 0.5, 0.5, 95, 31);
        QLinearGradient fill(cell.topLeft(), cell.bottomLeft());
        fill.setColorAt(0, tops[state]);
        fill.setColorAt(1, bottoms[state]);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(cell, 16, 16);
    }
    return image;
}

// The mark inside a message icon: a bar with a dot below ("!") or above ("i"), centred on x.
void fnMark(QPainter& painter, qreal x, qreal top, qreal bottom, bool dotAbove, const QColor& ink)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    const qreal dotY = dotAbove ? top + 1.6 : bottom - 1.6;
    const QRectF bar = dotAbove ? QRectF(x - 1.6, top + 5, 3.2, bottom - top - 5)
                                : QRectF(x - 1.6, top, 3.2, bottom - top - 5);
    painter.drawRoundedRect(bar, 1.6, 1.6);
    painter.drawEllipse(QPointF(x, dotY), 1.9, 1.9);
}

// Message box icons, 32 x 32: a warning (amber triangle with "!") and a notice (blue disc with "i").
QImage fnWarningIcon()
{
    QImage image = fnCanvas(32, 32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(16, 3);
    triangle.lineTo(30, 28);
    triangle.lineTo(2, 28);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0xF5, 0xA6, 0x23), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xF5, 0xA6, 0x23));
    painter.drawPath(triangle);
    fnMark(painter, 16, 11, 25, false, kInk);
    return image;
}

QImage fnNoticeIcon()
{
    QImage image = fnCanvas(32, 32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x4C, 0x8D, 0xF6));
    painter.drawEllipse(QPointF(16, 16), 14, 14);
    fnMark(painter, 16, 7.5, 24, true, QColor(0xFF, 0xFF, 0xFF));
    return image;
}

// Program icon: a film frame with a pin, at any size.
QImage fnIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kInk);
    painter.drawRoundedRect(QRectF(16, 40, 224, 176), 28, 28);
    painter.setBrush(QColor(0xF7, 0xF7, 0xF8));
    for (int i = 0; i < 6; ++i) {
        painter.drawRoundedRect(QRectF(36 + i * 33, 52, 18, 16), 4, 4);
        painter.drawRoundedRect(QRectF(36 + i * 33, 188, 18, 16), 4, 4);
    }
    painter.setBrush(QColor(0x4A, 0x55, 0x68));
    painter.drawRect(QRectF(32, 80, 192, 96));
    QPainterPath pin;
    pin.addEllipse(QPointF(128, 118), 34, 34);
    pin.moveTo(108, 140);
    pin.lineTo(128, 196);
    pin.lineTo(148, 140);
    painter.setBrush(kAccent);
    painter.drawPath(pin.simplified());
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawEllipse(QPointF(128, 118), 12, 12);
    return image;
}

bool fnSave(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // Every skin image twice: as the skin's geometry gives it, and at 2x for HiDPI screens.
    for (const auto& [scale, suffix] : {std::pair{1.0, ""}, std::pair{2.0, "@2x"}}) {
        g_dScale = scale;
        const auto name = [suffix](const char* path) {
            return QString::fromLatin1(path).arg(suffix);
        };
        ok = ok && fnSave(fnMainBackground(), out, name("skins/Share/Tandrel_bg%1.png")) &&
             fnSave(fnShareButton(), out, name("skins/Share/Edit_CancelBtn%1.png")) &&
             fnSave(fnCloseStrip(), out, name("skins/Share/WindowsFrameBtns%1.png")) &&
             fnSave(fnProgressBackground(), out, name("skins/Cindral/DlgPanelBG%1.png")) &&
             fnSave(fnOkButtonStrip(), out, name("skins/Cindral/DlgOkBtn%1.png")) &&
             fnSave(fnWarningIcon(), out, name("skins/Cindral/MsgWarning%1.png")) &&
             fnSave(fnNoticeIcon(), out, name("skins/Cindral/MsgNotice%1.png"));
    }
    for (int size : {256, 128, 64, 48, 32, 16})
        ok = ok && fnSave(fnIcon(size), out, QStringLiteral("icons/corvalen-%1.png").arg(size));
    return ok ? 0 : 1;
}
