#pragma once

#include <QColor>
#include <QPixmap>
#include <QPushButton>

// An image button: either one default image (with an optional hover image) under the button's
// text, or a strip of equally sized state images (normal, hover, pressed, disabled — as many
// as the strip holds).
class COrvaButtonEx : public QPushButton
{
    Q_OBJECT

public:
    // The ring a focused skinned button draws along its edge (pixels, colour).
    static constexpr int kFocusRingWidth = 3;
    static constexpr QColor kFocusRingColour{255, 255, 255};

    explicit COrvaButtonEx(QWidget* parent = nullptr);

    // Called on every skinned button before its images are set. style is reserved (0).
    void fnPrepareButton(int style);
    void fnSetDefaultImage(const QString& imagePath, const QString& hoverImagePath = QString());
    // stripWidth: width of the strip used; originX, originY: its top left in the image;
    // cellWidth, cellHeight: one state's size; gap: pixels between two cells.
    void fnSetMainBitmapFile(const QString& imagePath, const QString& maskPath, int stripWidth, int originX,
                             int cellWidth, int cellHeight, int originY, int gap);

    // The images the button draws from (null where none is set), for checks of their pixel ratio.
    QList<QPixmap> fnImages() const { return {m_defaultImage, m_hoverImage, m_strip}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int fnStateIndex() const;
    void fnDrawFocusRing(QPainter& painter) const;
    QRectF fnCellRect(int index) const;

    QPixmap m_defaultImage;
    QPixmap m_hoverImage;
    QPixmap m_strip;
    int m_nStripWidth = 0;
    int m_nOriginX = 0;
    int m_nOriginY = 0;
    int m_nCellWidth = 0;
    int m_nCellHeight = 0;
    int m_nGap = 0;
};
