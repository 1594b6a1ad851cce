/*
 * Builds a frameless skinned dialog from a bundle template and a background image, and routes
 * Enter, Escape and mouse presses to its virtual handlers. fnInit stores the bundle, template ID
 * and scale factors. fnCreate or DoModal then runs fnBuild once, which loads the template, scales
 * it, fixes the window size and calls OnInitDialog. Controls are found by the object name
 * fnControlName gives an ID, and any the template lacks are made in a fallback row.
 */
#include "orvagui/OrvaOptionPage.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaProgBar.h"
#include "orvagui/OrvaSkin.h"
#include "orvagui/OrvaStaticEx.h"
#include "orvagui/OrvaTextEx.h"
#include "resources/ResourceBundle.h"

#include <QAbstractButton>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QUiLoader>
#include <QWindow>
#include <qdrawutil.h>

namespace {
// paintEvent fills the window with this colour first, so it shows wherever there is no image or
// the image is transparent.
const QColor kFallbackBackground(0x1F, 0x23, 0x2B);

// Creates the toolkit's own classes where a template names them.
class COrvaTemplateLoader : public QUiLoader
{
public:
    using QUiLoader::QUiLoader;

    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override
    {
        // Only the four toolkit class names are built here; every other class goes to QUiLoader's
        // own factory, which names the widget itself.
        QWidget* widget = fnCreateToolkitWidget(className, parent);
        if (!widget)
            return QUiLoader::createWidget(className, parent, name);
        widget->setObjectName(name);
        return widget;
    }

private:
    static QWidget* fnCreateToolkitWidget(const QString& className, QWidget* parent)
    {
        if (className == QLatin1String("COrvaStaticEx"))
            return new COrvaStaticEx(parent);
        if (className == QLatin1String("COrvaButtonEx"))
            return new COrvaButtonEx(parent);
        if (className == QLatin1String("COrvaProgBar"))
            return new COrvaProgBar(parent);
        if (className == QLatin1String("COrvaTextEx"))
            return new COrvaTextEx(parent);
        return nullptr;
    }
};
} // namespace

// Templates must name controls in this form for fnControl to find them: ID 1003 gives "ctl1003".
QString fnControlName(int id)
{
    return QStringLiteral("ctl%1").arg(id);
}

COrvaOptionPage::COrvaOptionPage(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kFallbackBackground);
    setPalette(palette);
}

COrvaOptionPage::~COrvaOptionPage() = default;

void COrvaOptionPage::fnInit(const CResourceBundle* module, int templateId, const QString& caption,
                             QWidget* parent, double scaleX, double scaleY)
{
    m_pModule = module;
    m_nTemplateId = templateId;
    // A zero or negative factor becomes 1.0, which fnScaleTemplate treats as no scaling.
    m_dScaleX = scaleX > 0 ? scaleX : 1.0;
    m_dScaleY = scaleY > 0 ? scaleY : 1.0;
    setWindowTitle(caption);
    // setParent without flags would reset them; passing windowFlags() keeps the dialog frameless.
    if (parent)
        setParent(parent, windowFlags());
}

void COrvaOptionPage::fnSetUserBitmapFile(const QString& relativePath)
{
    if (m_pModule)
        m_background = fnLoadSkin(m_pModule->fnImagePath(relativePath), devicePixelRatioF());
}

void COrvaOptionPage::fnEnableBackgroundImageStyle(int stretch)
{
    m_bStretchBackground = stretch != 0;
}

void COrvaOptionPage::fnSetBackgroundBorders(const QMargins& borders)
{
    m_backgroundBorders = borders;
    update();
}

void COrvaOptionPage::fnSetPageSize(const QSize& size)
{
    if (m_pTemplate)
        m_pTemplate->resize(size);
    setFixedSize(size);
}

bool COrvaOptionPage::fnBuild()
{
    // The flag is set before anything can fail, so a later call (DoModal after fnCreate) returns
    // true without reloading or rerunning OnInitDialog.
    if (m_bBuilt)
        return true;
    m_bBuilt = true;
    if (m_pModule) {
        QFile file(m_pModule->fnTemplatePath(m_nTemplateId));
        if (file.open(QIODevice::ReadOnly)) {
            COrvaTemplateLoader loader;
            // The template is parented to the dialog; a missing file or failed load leaves
            // m_pTemplate null.
            m_pTemplate = loader.load(&file, this);
        }
    }
    // Size comes from the scaled template, else from the background's logical size, else stays
    // unchanged.
    if (m_pTemplate) {
        fnScaleTemplate();
        m_pTemplate->move(0, 0);
        setFixedSize(m_pTemplate->size());
    } else if (!m_background.isNull()) {
        setFixedSize(m_background.deviceIndependentSize().toSize());
    }
    // OnInitDialog runs last so DoDataExchange finds the template's controls and the final size.
    return OnInitDialog();
}

void COrvaOptionPage::fnScaleTemplate()
{
    if (m_dScaleX == 1.0 && m_dScaleY == 1.0)
        return;
    auto scaled = [this](const QRect& r) {
        return QRect(qRound(r.x() * m_dScaleX), qRound(r.y() * m_dScaleY), qRound(r.width() * m_dScaleX),
                     qRound(r.height() * m_dScaleY));
    };
    // Only direct children move; widgets nested in them keep their geometry. With scaleX 1.5, a
    // child at x 10 and 100 wide goes to x 15 and 150 wide.
    for (QWidget* child : m_pTemplate->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setGeometry(scaled(child->geometry()));
    m_pTemplate->resize(scaled(m_pTemplate->rect()).size());
}

bool COrvaOptionPage::OnInitDialog()
{
    DoDataExchange();
    return true;
}

bool COrvaOptionPage::fnCreate(QWidget* parent, const QRect* rect)
{
    if (parent)
        setParent(parent, windowFlags());
    const bool ok = fnBuild();
    // Set after the build; where the build fixed the size, the min/max limits hold the size, so
    // only the rect's position takes effect.
    if (rect)
        setGeometry(*rect);
    return ok;
}

int COrvaOptionPage::DoModal()
{
    fnBuild();
    return exec();
}

void COrvaOptionPage::DestroyWindow()
{
    // Only hides: nothing is deleted and no result is set.
    hide();
}

QWidget* COrvaOptionPage::fnControl(int id) const
{
    // Searches every descendant, template and fallback row alike, by object name.
    return findChild<QWidget*>(fnControlName(id));
}

QWidget* COrvaOptionPage::fnMakeFallbackControl(int id, const QMetaObject* type)
{
    if (!m_pFallbackArea) {
        // A plain row along the top, clear of anything the window places below it.
        m_pFallbackArea = new QWidget(this);
        new QHBoxLayout(m_pFallbackArea);
        // At least 480 wide; a dialog with no size yet (no template or background) is given 360 of
        // height so the row shows.
        m_pFallbackArea->setGeometry(0, 0, qMax(width(), 480), 64);
        if (size().isEmpty())
            resize(m_pFallbackArea->width(), 360);
    }
    QWidget* control = nullptr;
    if (type == &COrvaStaticEx::staticMetaObject)
        control = new COrvaStaticEx(m_pFallbackArea);
    else if (type == &COrvaButtonEx::staticMetaObject)
        control = new COrvaButtonEx(m_pFallbackArea);
    else if (type == &COrvaProgBar::staticMetaObject)
        control = new COrvaProgBar(m_pFallbackArea);
    else if (type == &COrvaTextEx::staticMetaObject)
        control = new COrvaTextEx(m_pFallbackArea);
    else
        control = new QWidget(m_pFallbackArea);
    // Named as a template control would be, so a later fnControl with this ID finds it instead of
    // making another.
    control->setObjectName(fnControlName(id));
    m_pFallbackArea->layout()->addWidget(control);
    return control;
}

void COrvaOptionPage::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (m_background.isNull())
        return;
    if (!m_backgroundBorders.isNull()) {
        // The source's edges in the image's own pixels: a 2x skin has them twice as wide.
        const qreal ratio = m_background.devicePixelRatio();
        const QMargins source(
            qRound(m_backgroundBorders.left() * ratio), qRound(m_backgroundBorders.top() * ratio),
            qRound(m_backgroundBorders.right() * ratio), qRound(m_backgroundBorders.bottom() * ratio));
        // Target margins stay logical: borders of 10 on a ratio 2 image take 20 source pixels,
        // drawn 10 pixels wide.
        qDrawBorderPixmap(&painter, rect(), m_backgroundBorders, m_background, m_background.rect(), source);
    } else if (m_bStretchBackground)
        painter.drawPixmap(rect(), m_background);
    else
        painter.drawPixmap(0, 0, m_background);
}

void COrvaOptionPage::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter presses the focused button (the skinned ones are not auto-default, so the key
        // reaches the window); with no button focused it is the window's OK.
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
            button && button->window() == this && button->isEnabled() && button->isVisible()) {
            button->click();
            return;
        }
        OnOK();
        return;
    case Qt::Key_Escape:
        // Escape and reject both end in OnCancel, so a subclass handles them in one place.
        OnCancel();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void COrvaOptionPage::mousePressEvent(QMouseEvent* event)
{
    // Frameless: the window system does the move when the surface stands in for a title bar.
    if (m_bMovedBySurface && event->button() == Qt::LeftButton && windowHandle() &&
        windowHandle()->startSystemMove())
        return;
    // If the system move cannot start, the press gets QDialog's normal handling.
    QDialog::mousePressEvent(event);
}
