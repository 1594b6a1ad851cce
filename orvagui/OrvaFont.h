#pragma once

#include <QFont>
#include <memory>

// Creates the fonts of skinned controls.
class COrvaFont
{
public:
    // size in pixels (0 keeps the default size); weight 0 is the skin's usual demibold, else a
    // QFont weight; italic and underline 0 or 1; face null or empty for the default family.
    std::unique_ptr<QFont> fnCreateFont(int size, int weight, int italic, int underline,
                                        const char* face) const;
};
