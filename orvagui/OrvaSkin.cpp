#include "orvagui/OrvaSkin.h"

#include <QFile>

QPixmap fnLoadSkin(const QString& imagePath, qreal devicePixelRatio)
{
    QPixmap pixmap;
    const int dot = imagePath.lastIndexOf(QLatin1Char('.'));
    if (devicePixelRatio > 1.0 && dot > 0) {
        const QString twin = imagePath.left(dot) + QStringLiteral("@2x") + imagePath.mid(dot);
        // The reader takes the ratio from the "@2x" in the name.
        if (QFile::exists(twin) && pixmap.load(twin))
            return pixmap;
    }
    pixmap.load(imagePath);
    return pixmap;
}
