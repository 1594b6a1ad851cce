#pragma once

#include <QDialog>
#include <QMargins>
#include <QPixmap>
#include <QPointer>

class CResourceBundle;

// Dialog results the windows end with.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDCLOSE = 8;

// The skinned dialog every window of the suite is built on: a frameless dialog whose controls
// come from a template of the resource bundle, painted over a background image, run modally or
// created modelessly. Subclasses bind controls by ID in DoDataExchange and finish their set-up
// in OnInitDialog, which runs once the template is in place.
class COrvaOptionPage : public QDialog
{
    Q_OBJECT

public:
    explicit COrvaOptionPage(QWidget* parent = nullptr);
    ~COrvaOptionPage() override;

    // scaleX and scaleY stretch the template's geometry.
    void fnInit(const CResourceBundle* module, int templateId, const QString& caption, QWidget* parent,
                double scaleX, double scaleY);
    void fnSetUserBitmapFile(const QString& relativePath);
    // stretch: 1 stretches the image over the window, 0 draws it at its own size from the top left.
    void fnEnableBackgroundImageStyle(int stretch);
    // For windows whose size follows their content: the background image's edges of these widths
    // are drawn as they are (corners unscaled) and its middle stretched over the rest. Takes
    // precedence over the stretch style while the borders are not all 0.
    void fnSetBackgroundBorders(const QMargins& borders);

    // Modeless creation: builds the window from its template and runs OnInitDialog; not shown.
    bool fnCreate(QWidget* parent, const QRect* rect);
    int DoModal();
    void DestroyWindow();

    const CResourceBundle* fnModule() const { return m_pModule; }
    // The control with this ID, or null.
    QWidget* fnControl(int id) const;
    // The background image as drawn (null without one).
    const QPixmap& fnBackground() const { return m_background; }

protected:
    virtual bool OnInitDialog();
    virtual void DoDataExchange() {}
    virtual void OnOK() { done(IDOK); }
    virtual void OnCancel() { done(IDCANCEL); }

    // Binds a control of the template by ID. A control missing from the template (or a missing
    // bundle) is made up plainly, so the window still works without its skin.
    template <class T> void fnBindControl(int id, T*& control)
    {
        control = qobject_cast<T*>(fnControl(id));
        if (!control)
            control = static_cast<T*>(fnMakeFallbackControl(id, &T::staticMetaObject));
    }

    // Gives the window, and the template its controls sit on, a new fixed size; for windows that
    // size themselves to their content once the template is in place.
    void fnSetPageSize(const QSize& size);
    // Makes the whole surface work as a title bar: a press with the left button moves the window.
    void fnSetMovedBySurface(bool moved) { m_bMovedBySurface = moved; }

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void reject() override { OnCancel(); }

private:
    bool fnBuild();
    QWidget* fnMakeFallbackControl(int id, const QMetaObject* type);
    void fnScaleTemplate();

    const CResourceBundle* m_pModule = nullptr;
    bool m_bMovedBySurface = false;
    int m_nTemplateId = 0;
    double m_dScaleX = 1.0;
    double m_dScaleY = 1.0;
    bool m_bStretchBackground = false;
    QMargins m_backgroundBorders;
    bool m_bBuilt = false;
    QPixmap m_background;
    QPointer<QWidget> m_pTemplate;
    QPointer<QWidget> m_pFallbackArea;
};

// Object name of the control with an ID; tests and templates use it.
QString fnControlName(int id);
