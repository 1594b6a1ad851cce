#pragma once

#include <QPixmap>
#include <QPushButton>

// An image button: either one default image (with an optional hover image) under the button's
// text, or a strip of equally sized state images (normal, hover, pressed, disabled — as many
// as the strip holds).
class COrvaButtonEx : public QPushButton
{
    Q_OBJECT

public:
    explicit COrvaButtonEx(QWidget* parent = nullptr);

    // Called on every skinned button before its images are set. style is reserved (0).
    void fnPrepareButton(int style);
    void fnSetDefaultImage(const QString& imagePath, const QString& hoverImagePath = QString());
    // stripWidth: width of the strip used; originX, originY: its top left in the image;
    // cellWidth, cellHeight: one state's size; gap: pixels between two cells.
    void fnSetMainBitmapFile(const QString& imagePath, const QString& maskPath, int stripWidth, int originX,
                             int cellWidth, int cellHeight, int originY, int gap);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int fnStateIndex() const;
    QRect fnCellRect(int index) const;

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
