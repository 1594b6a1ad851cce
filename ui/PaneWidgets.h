#pragma once

#include <QString>

class COrvaButtonEx;
class COrvaStaticEx;
class CResourceBundle;
class QWidget;

// The controls of the program's own pages in the pane (the connect page, the page that says the
// service cannot be reached), in the skin of the main window: dark text on the pane's light panel,
// buttons like Share. Each gets text and an accessible name.
COrvaStaticEx* fnMakePaneHeading(QWidget* parent, const QString& text);
// Wrapped text of the skin's size; dim for secondary lines.
COrvaStaticEx* fnMakePaneText(QWidget* parent, const QString& text, bool dim = false);
COrvaButtonEx* fnMakePaneButton(const CResourceBundle* module, QWidget* parent, const QString& text);
