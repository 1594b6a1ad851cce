/*
 * Builds a heap-allocated QFont from integer flags; family and pixel size change only when given,
 * while weight, italic and underline are always set.
 */
#include "orvagui/OrvaFont.h"

std::unique_ptr<QFont> COrvaFont::fnCreateFont(int size, int weight, int italic, int underline,
                                               const char* face) const
{
    auto font = std::make_unique<QFont>();
    if (face && *face)
        font->setFamily(QString::fromUtf8(face));
    if (size > 0)
        font->setPixelSize(size);
    // Any nonzero weight is cast straight to QFont::Weight, so 700 gives QFont::Bold.
    font->setWeight(weight == 0 ? QFont::DemiBold : static_cast<QFont::Weight>(weight));
    font->setItalic(italic != 0);
    font->setUnderline(underline != 0);
    return font;
}
