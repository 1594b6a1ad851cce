/*
 * Builds the controls of the pane's own pages. Each helper creates one control under the given
 * parent and sets its font, colour and text, and it gives the text as the accessible name so
 * assistive tools read what is shown. Buttons take the skin's image only when a loaded bundle is
 * passed.
 */
#include "ui/PaneWidgets.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaFont.h"
#include "orvagui/OrvaStaticEx.h"
#include "resources/ResourceBundle.h"

namespace {
constexpr int kHeadingPixels = 20;
constexpr int kTextPixels = 14;
constexpr int kButtonWidth = 200, kButtonHeight = 44;

QFont fnFont(int pixels, int weight)
{
    return *COrvaFont().fnCreateFont(pixels, weight, 0, 0, nullptr);
}

// The pane is the skin's light panel: its text is dark, as the service's pages have it.
void fnSetPaneColour(QLabel* label, bool dim)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, dim ? QColor(0x5B, 0x64, 0x72) : QColor(0x1D, 0x21, 0x29));
    label->setPalette(palette);
}
} // namespace

COrvaStaticEx* fnMakePaneHeading(QWidget* parent, const QString& text)
{
    auto* label = new COrvaStaticEx(parent);
    label->fnInit(0);
    fnSetPaneColour(label, false);
    label->setFont(fnFont(kHeadingPixels, 0));
    label->setText(text);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

COrvaStaticEx* fnMakePaneText(QWidget* parent, const QString& text, bool dim)
{
    auto* label = new COrvaStaticEx(parent);
    label->fnInit(dim ? 1 : 0);
    fnSetPaneColour(label, dim);
    label->setFont(fnFont(kTextPixels, QFont::Normal));
    label->setText(text);
    label->setWordWrap(true);
    // Only the body text can be selected with the mouse, so its words can be copied; headings
    // cannot.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(text);
    return label;
}

COrvaButtonEx* fnMakePaneButton(const CResourceBundle* module, QWidget* parent, const QString& text)
{
    auto* button = new COrvaButtonEx(parent);
    button->fnPrepareButton(0);
    button->setText(text);
    button->setAccessibleName(text);
    button->setFixedSize(kButtonWidth, kButtonHeight);
    // A null bundle and a bundle that is not loaded both fall back to the plain button.
    if (module && module->fnIsLoaded())
        button->fnSetDefaultImage(module->fnImagePath(QStringLiteral("Share\\Edit_CancelBtn.png")));
    else
        button->setFlat(false); // a plain button, with a face of its own to read the text on
    return button;
}
