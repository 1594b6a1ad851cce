#include "ui/MessageBox.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaFont.h"
#include "orvagui/OrvaSkin.h"
#include "orvagui/OrvaStaticEx.h"
#include "orvagui/OrvaTextEx.h"
#include "resources/ResourceBundle.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
FnMessageBoxHook& fnHook()
{
    static FnMessageBoxHook s_hook;
    return s_hook;
}

constexpr int kTemplateId = 134;
constexpr int kTitleFontSizeStringId = 6000;
constexpr int kTextFontSizeStringId = 6001;
constexpr int kTitleId = 1031;
constexpr int kIconId = 1032;
constexpr int kTextId = 1033;
constexpr int kOkId = 1034;

// Where the controls go when the template is missing: where template 134 puts them.
constexpr QSize kPageSize(440, 180);
constexpr QRect kTitleRect(24, 12, 392, 28);
constexpr QRect kIconRect(24, 60, 32, 32);
constexpr QRect kTextRect(68, 62, 348, 56);
constexpr QRect kOkRect(320, 134, 96, 32);

// The panel's rounded corners and its title band (with the accent line) keep their size; the
// rest of it stretches with the window.
constexpr QMargins kPanelBorders(24, 52, 24, 16);
// Room left around the window on the screen, and slack that keeps a text that just fits from
// showing a scroll bar.
constexpr int kScreenMargin = 48;
constexpr int kSlack = 2;
} // namespace

namespace {
// Assistive tools hear a box as an alert, named by its title, its message as its description
// (and value), as they hear the toolkit's own message boxes.
class CAccessibleMessageBox : public QAccessibleWidget
{
public:
    explicit CAccessibleMessageBox(CMessageBoxDlg* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override
    {
        const auto* box = static_cast<const CMessageBoxDlg*>(widget());
        if (kind == QAccessible::Description || kind == QAccessible::Value)
            return box->fnText();
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* fnAccessibleMessageBox(const QString& className, QObject* object)
{
    if (className == QLatin1String("CMessageBoxDlg") && object->isWidgetType())
        return new CAccessibleMessageBox(static_cast<CMessageBoxDlg*>(object));
    return nullptr;
}
} // namespace

void fnSetMessageBoxHook(FnMessageBoxHook hook)
{
    fnHook() = std::move(hook);
}

bool fnMessageBoxCanBeAnswered()
{
    return fnHook() || QGuiApplication::platformName() != QLatin1String("offscreen");
}

namespace {
// A test's hook takes the message, or, where nobody could answer a box, stderr does; true then.
bool fnTakenWithoutBox(const QString& text, QMessageBox::Icon icon)
{
    if (fnHook()) {
        fnHook()(text, icon);
        return true;
    }
    if (fnMessageBoxCanBeAnswered())
        return false;
    std::fprintf(stderr, "Corvalen: %s\n", qPrintable(text));
    return true;
}
} // namespace

void fnShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (fnTakenWithoutBox(text, icon))
        return;
    CMessageBoxDlg box(CResourceBundle::fnLoad(fnDefaultBundlePath()), text, icon, parent);
    box.DoModal();
}

CMessageBoxDlg::CMessageBoxDlg(const CResourceBundle* module, const QString& text, QMessageBox::Icon icon,
                               QWidget* parent)
    : COrvaOptionPage(parent), m_strText(text), m_icon(icon)
{
    static const bool s_bAlert = (QAccessible::installFactory(fnAccessibleMessageBox), true);
    Q_UNUSED(s_bAlert);
    fnInit(module, kTemplateId, QStringLiteral("Corvalen"), parent, 1.0, 1.0);
    fnSetUserBitmapFile(QStringLiteral("Cindral\\DlgPanelBG.png"));
    fnSetBackgroundBorders(kPanelBorders);
    setObjectName(QStringLiteral("messageBox"));
    fnSetMovedBySurface(true);
}

CMessageBoxDlg::~CMessageBoxDlg() = default;

bool CMessageBoxDlg::fnHasIcon() const
{
    return m_icon == QMessageBox::Warning || m_icon == QMessageBox::Critical ||
           m_icon == QMessageBox::Information;
}

void CMessageBoxDlg::DoDataExchange()
{
    COrvaOptionPage::DoDataExchange();
    m_bTemplated = fnControl(kTextId) != nullptr;
    fnBindControl(kTitleId, m_pTitleLabel);
    fnBindControl(kIconId, m_pIconLabel);
    fnBindControl(kTextId, m_pText);
    fnBindControl(kOkId, m_pOkButton);
}

bool CMessageBoxDlg::OnInitDialog()
{
    COrvaOptionPage::OnInitDialog();
    if (!m_bTemplated) { // out of the plain row the toolkit made them in, to be placed below
        for (QWidget* control : {static_cast<QWidget*>(m_pTitleLabel), static_cast<QWidget*>(m_pIconLabel),
                                 static_cast<QWidget*>(m_pText), static_cast<QWidget*>(m_pOkButton)})
            control->setParent(this);
    }
    fnInitControls();
    fnLayOut();
    // Placed when shown: over the middle of the window it speaks for, its transient parent.
    m_pOkButton->setFocus();
    return true;
}

void CMessageBoxDlg::fnInitControls()
{
    const CResourceBundle* module = fnModule();
    const bool skinned = module && module->fnIsLoaded();
    const int titleSize = skinned ? module->fnString(kTitleFontSizeStringId).toInt() : 0;
    const int textSize = skinned ? module->fnString(kTextFontSizeStringId).toInt() : 0;
    m_pTitleFont = COrvaFont().fnCreateFont(titleSize, 0, 0, 0, nullptr);
    m_pTextFont = COrvaFont().fnCreateFont(textSize, QFont::Normal, 0, 0, nullptr);

    m_pTitleLabel->fnInit(0);
    m_pTitleLabel->fnSetFont(m_pTitleFont.get());
    m_pTitleLabel->setText(QStringLiteral("Corvalen"));

    m_pIconLabel->fnInit(0);
    if (fnHasIcon()) {
        const bool warning = m_icon != QMessageBox::Information;
        QPixmap icon;
        if (skinned)
            icon = fnLoadSkin(module->fnImagePath(warning ? QStringLiteral("Cindral\\MsgWarning.png")
                                                          : QStringLiteral("Cindral\\MsgNotice.png")),
                              devicePixelRatioF());
        if (icon.isNull())
            icon =
                style()
                    ->standardIcon(warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)
                    .pixmap(kIconRect.size());
        m_pIconLabel->setPixmap(icon);
    }
    m_pIconLabel->setVisible(fnHasIcon());

    m_pText->fnInit(0);
    m_pText->fnSetFont(m_pTextFont.get());
    m_pText->fnSetText(m_strText);
    m_pText->setAccessibleName(tr("Message"));

    m_pOkButton->fnPrepareButton(0);
    m_pOkButton->setFont(*m_pTextFont);
    m_pOkButton->setText(tr("OK"));
    if (!skinned)
        m_pOkButton->setFlat(false); // a plain button, with its own face to read "OK" on
    else
        m_pOkButton->fnSetMainBitmapFile(module->fnImagePath(QStringLiteral("Cindral\\DlgOkBtn.png")),
                                         QString(), 288, 0, 96, 32, 0, 0);
    connect(m_pOkButton, &QPushButton::clicked, this, [this] { OnOK(); });
}

// Starts from the template's places (or the same places built in, without a template), lets the
// text take the icon's column when there is no icon, then widens the window for long lines and
// lengthens it for many, up to the bounds; the title stretches along and OK keeps to the corner.
void CMessageBoxDlg::fnLayOut()
{
    QSize page = kPageSize;
    QRect title = kTitleRect, icon = kIconRect, text = kTextRect, ok = kOkRect;
    if (m_bTemplated) {
        page = size();
        title = m_pTitleLabel->geometry();
        icon = m_pIconLabel->geometry();
        text = m_pText->geometry();
        ok = m_pOkButton->geometry();
    }
    if (!fnHasIcon())
        text.setLeft(icon.left());

    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    const int maxWidth = std::max(page.width(), std::min(kMaxWidth, area.width() - 2 * kScreenMargin));
    const int maxTextHeight =
        std::max(text.height(), std::min(kMaxTextHeight, area.height() - 2 * kScreenMargin -
                                                             (page.height() - text.height())));

    const int wider =
        std::clamp(m_pText->fnNaturalWidth() + kSlack - text.width(), 0, maxWidth - page.width());
    const int textHeight =
        std::clamp(m_pText->fnTextHeight(text.width() + wider) + kSlack, text.height(), maxTextHeight);
    const int taller = textHeight - text.height();

    m_pTitleLabel->setGeometry(title.adjusted(0, 0, wider, 0));
    m_pIconLabel->setGeometry(icon);
    m_pText->setGeometry(text.x(), text.y(), text.width() + wider, textHeight);
    m_pOkButton->setGeometry(ok.translated(wider, taller));
    fnSetPageSize(page + QSize(wider, taller));
}

void CMessageBoxDlg::keyPressEvent(QKeyEvent* event)
{
    // The text takes no focus, so Enter and Esc always reach the window; the keys that page
    // through a long text are passed on to its scroll bar.
    QScrollBar* bar = m_pText ? m_pText->verticalScrollBar() : nullptr;
    static constexpr std::pair<int, QAbstractSlider::SliderAction> kPageKeys[] = {
        {Qt::Key_Up, QAbstractSlider::SliderSingleStepSub},
        {Qt::Key_Down, QAbstractSlider::SliderSingleStepAdd},
        {Qt::Key_PageUp, QAbstractSlider::SliderPageStepSub},
        {Qt::Key_PageDown, QAbstractSlider::SliderPageStepAdd},
        {Qt::Key_Home, QAbstractSlider::SliderToMinimum},
        {Qt::Key_End, QAbstractSlider::SliderToMaximum},
    };
    if (bar && event->modifiers() == Qt::NoModifier) {
        for (const auto& [key, action] : kPageKeys) {
            if (event->key() == key) {
                bar->triggerAction(action);
                return;
            }
        }
    }
    if (m_pText && event->matches(QKeySequence::Copy)) {
        // The selection, or the whole message when nothing is selected.
        const QTextCursor cursor = m_pText->textCursor();
        QGuiApplication::clipboard()->setText(cursor.hasSelection() ? cursor.selection().toPlainText()
                                                                    : m_strText);
        return;
    }
    COrvaOptionPage::keyPressEvent(event);
}

void fnShowMessageBoxLater(QWidget* parent, const QString& text, QMessageBox::Icon icon)
{
    if (fnTakenWithoutBox(text, icon))
        return;
    CMessageBoxDlg::fnShowModeless(CResourceBundle::fnLoad(fnDefaultBundlePath()), text, icon, parent);
}

CMessageBoxDlg* CMessageBoxDlg::fnShowModeless(const CResourceBundle* module, const QString& text,
                                               QMessageBox::Icon icon, QWidget* owner)
{
    auto* box = new CMessageBoxDlg(module, text, icon);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->fnCreate(nullptr, nullptr);
    if (owner) {
        QWidget* window = owner->window();
        connect(window, &QObject::destroyed, box, [box] { delete box; });
        box->winId(); // a platform window now, to be kept above the owner's
        if (window->windowHandle())
            box->windowHandle()->setTransientParent(window->windowHandle());
    }
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}
