#pragma once

#include <QPixmap>
#include <QString>

// A skin image for a screen of this device pixel ratio: above 1 its "@2x" twin from the bundle
// when there is one (drawn at twice the size, so it stays sharp at 1.5 and 2), else the image
// itself. The pixmap carries the ratio it was drawn for: its logical size is the skin's.
QPixmap fnLoadSkin(const QString& imagePath, qreal devicePixelRatio);
