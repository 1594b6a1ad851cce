// The message box inside the test process, under the offscreen platform: the skinned dialog built
// directly (with the bundle beside the test executable, and without any), the box not waited for,
// and fnShowMessageBox's hook and stderr paths.

#include "ui/MessageBox.h"

#include "orvagui/OrvaButtonEx.h"
#include "orvagui/OrvaStaticEx.h"
#include "orvagui/OrvaTextEx.h"
#include "resources/ResourceBundle.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>
#include <QtMath>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Bounds that end a stuck test instead of letting it hang; a healthy case needs a fraction.
constexpr int s_nRunBoundMs = 15000;
// Shorter than the run bound, so a window that never becomes active or exposed inside a modal run
// is reported before the watchdog closes the box.
constexpr int s_nWaitBoundMs = 5000;
// The watchdog's result: a run that only the watchdog ended returns -1 rather than the IDOK or
// IDCANCEL a close case expects, and so fails.
constexpr int s_nNoResult = -1;
// Pixels a box placed by the toolkit may lie off its parent's middle: Qt allows for a window frame.
constexpr int kPlacementSlack = 60;

// Every box in this file draws its skin from this bundle; the fixture's SetUp stops a test early
// when it did not load.
const CResourceBundle* fnBundle()
{
    return CResourceBundle::fnLoad(fnDefaultBundlePath());
}

// The text a run shows when photos could not be pinned: a bullet per photo with its path.
QString fnFailureList(int count, const QString& folder)
{
    // For count 2 and folder "/a" the text is the heading, a blank line, a bullet for
    // "/a/scan-0.tif" and one for "/a/scan-1.tif", a blank line and the closing sentence; for
    // count 0, only the heading and the closing.
    QString text = QStringLiteral("Not every photo could be pinned:\n");
    for (int i = 0; i < count; ++i)
        text += QStringLiteral(
                    "\n\u2022 %1/scan-%2.tif \u2014 the service answered 413 (the photo is too large).")
                    .arg(folder)
                    .arg(i);
    // The two "\n" make the closing its own paragraph, one empty line below the last bullet.
    return text +
           QStringLiteral("\n\nPhotos already pinned stay on the board; press Share to try the rest again.");
}

// Runs the box modally, as fnShowMessageBox does, and performs the action once its loop runs. A
// watchdog ends a loop that the action did not end.
int fnRunModal(CMessageBoxDlg& box, const std::function<void()>& action)
{
    // A zero timer fires only once DoModal's loop processes events, so the action runs while the
    // box is up and modal.
    QTimer::singleShot(0, &box, action);
    // The box is the timer's context, so a watchdog still pending when the box is destroyed is
    // dropped instead of calling done on it.
    QTimer::singleShot(s_nRunBoundMs, &box, [&box] { box.done(s_nNoResult); });
    // Returns the value done() was given: the close case's result, or s_nNoResult from the
    // watchdog.
    return box.DoModal();
}

// Delivers a key press the way the window system does: to the active window.
void fnPressKey(QWidget& window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Keys go to the focus widget of the active window, so the box is made active first; if it
    // never is, the failure is recorded but the key is still sent.
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, s_nWaitBoundMs))
        ADD_FAILURE() << "the window never became active";
    // Sent to the QWindow as a press and release, the path the platform takes, so the dialog's
    // shortcuts and its focused control both get the key.
    QTest::keyClick(window.windowHandle(), key, modifiers);
}

// A box built and shown (modelessly), its layout done.
void fnShow(CMessageBoxDlg& box)
{
    // A failed ASSERT here ends only this helper; the calling test goes on.
    ASSERT_TRUE(box.fnCreate(nullptr, nullptr));
    box.show();
    // Once exposed, the box has had its show-time layout, so sizes, line counts and scroll ranges
    // are final when measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, s_nWaitBoundMs));
}

// The rectangle of a control in the box's coordinates.
QRect fnPlace(const QWidget* control, const QWidget& box)
{
    // Controls may sit inside intermediate widgets whose geometry is relative to their own parent;
    // mapping the origin gives coordinates comparable with box.rect().
    return QRect(control->mapTo(&box, QPoint(0, 0)), control->size());
}

// Lines the text control has laid its text out in.
int fnLineCount(const COrvaTextEx* text)
{
    // Each paragraph is a text block and its layout holds its wrapped lines: "Log In, Please."
    // gives one block of one line, so 1.
    int lines = 0;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    return lines;
}

// Base of every fixture here, the parametrized ones included, so each test first checks the
// bundle.
class CMessageBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fnBundle()->fnIsLoaded()) << "ZudadAV.rcc must lie beside the test executable";
    }
};

// ---- what it shows ---------------------------------------------------------------------------

struct CIconCase
{
    QMessageBox::Icon m_icon;
    // Whether the icon label is visible for this icon.
    bool m_bShown;
    const char* m_szName;
};

// Lets gtest name a failing case by m_szName instead of dumping the struct's bytes.
void PrintTo(const CIconCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

class CMessageBoxIconTest : public CMessageBoxTest, public ::testing::WithParamInterface<CIconCase>
{
};

TEST_P(CMessageBoxIconTest, ShowsTitleTextAndAnIconOnlyForWarningsAndNotices)
{
    const CIconCase& c = GetParam();
    const QString text = QStringLiteral("The board \u201cBrevan Quillo\u201d could not be found or created.");
    // Built without a parent, so it is its own top-level window.
    CMessageBoxDlg box(fnBundle(), text, c.m_icon);
    fnShow(box);

    EXPECT_EQ(box.windowTitle(), "Corvalen");
    // With no window frame the skin draws its own title, so the title label is checked as well as
    // the window title.
    EXPECT_TRUE(box.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(box.fnTitleLabel()->text(), "Corvalen");
    EXPECT_EQ(box.fnTextControl()->fnText(), text);
    EXPECT_EQ(box.fnTextControl()->toPlainText(), text);
    EXPECT_EQ(box.fnOkButton()->text(), "OK");
    // Focus on OK is what makes Space and Return close the box.
    EXPECT_TRUE(box.fnOkButton()->hasFocus());
    EXPECT_EQ(box.fnIconLabel()->isVisible(), c.m_bShown);
    if (c.m_bShown)
        EXPECT_FALSE(box.fnIconLabel()->pixmap().isNull());
    else // the text takes the icon's column
        EXPECT_EQ(fnPlace(box.fnTextControl(), box).left(), fnPlace(box.fnTitleLabel(), box).left());
}

// The name generator turns each case into the test's suffix, such as .../Warning; the names must
// stay unique and fit gtest's naming rules.
INSTANTIATE_TEST_SUITE_P(Icons, CMessageBoxIconTest,
                         ::testing::Values(CIconCase{QMessageBox::Warning, true, "Warning"},
                                           CIconCase{QMessageBox::Critical, true, "Critical"},
                                           CIconCase{QMessageBox::Information, true, "Information"},
                                           CIconCase{QMessageBox::NoIcon, false, "NoIcon"},
                                           CIconCase{QMessageBox::Question, false, "Question"}),
                         [](const auto& info) { return std::string(info.param.m_szName); });

TEST_F(CMessageBoxTest, WarningAndNoticeIconsDiffer)
{
    CMessageBoxDlg warning(fnBundle(), QStringLiteral("a"), QMessageBox::Warning);
    CMessageBoxDlg notice(fnBundle(), QStringLiteral("a"), QMessageBox::Information);
    ASSERT_TRUE(warning.fnCreate(nullptr, nullptr));
    ASSERT_TRUE(notice.fnCreate(nullptr, nullptr));
    // Compared as QImage, whose equality looks at pixel data.
    EXPECT_NE(warning.fnIconLabel()->pixmap().toImage(), notice.fnIconLabel()->pixmap().toImage());
}

TEST_F(CMessageBoxTest, AShortTextKeepsTheTemplateSize)
{
    CMessageBoxDlg box(fnBundle(), QStringLiteral("Log In, Please."), QMessageBox::NoIcon);
    fnShow(box);
    // The template's own size: a one-line text must not grow it, nor need scrolling.
    EXPECT_EQ(box.size(), QSize(440, 180));
    EXPECT_EQ(box.fnTextControl()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(fnLineCount(box.fnTextControl()), 1);
}

// Placed by the toolkit over its parent, the window system's transient parent, never moved by hand
// (Wayland ignores a window's own moves): over the parent's middle, give or take the frame Qt allows.
TEST_F(CMessageBoxTest, IsPlacedOverItsParentAsItsTransientParent)
{
    QWidget parent;
    // An off-centre parent, so a box placed at the origin or at the screen's middle fails the
    // check below.
    parent.setGeometry(237, 141, 600, 700);
    parent.show();
    CMessageBoxDlg box(fnBundle(), fnFailureList(3, QStringLiteral("/home/ann/scans")), QMessageBox::Warning,
                       &parent);
    ASSERT_TRUE(box.fnCreate(nullptr, nullptr));
    box.show();
    EXPECT_TRUE(box.isWindow());
    ASSERT_TRUE(box.windowHandle());
    EXPECT_EQ(box.windowHandle()->transientParent(), parent.windowHandle());
    // Centre (536, 490) for this parent: a box centred at (540, 500) lies 4 + 10 = 14 away, inside
    // the slack.
    EXPECT_LE((box.geometry().center() - parent.geometry().center()).manhattanLength(), kPlacementSlack);
}

// ---- long texts ------------------------------------------------------------------------------

// Every control lies inside the window and the text's box clears the OK button.
void fnExpectTidy(const CMessageBoxDlg& box)
{
    const QRect window = box.rect();
    const QRect text = fnPlace(box.fnTextControl(), box);
    const QRect ok = fnPlace(box.fnOkButton(), box);
    EXPECT_TRUE(window.contains(fnPlace(box.fnTitleLabel(), box)));
    EXPECT_TRUE(window.contains(text));
    EXPECT_TRUE(window.contains(ok));
    // QRect::bottom() is inclusive, so a strict less-than means the text's last pixel row lies
    // above OK's first.
    EXPECT_LT(text.bottom(), ok.top());
    // right() is width - 1 for a rect at the origin, so OK keeps a 24-pixel margin from the right
    // edge.
    EXPECT_EQ(ok.right(), window.right() - 24) << "OK keeps to the corner";
}

TEST_F(CMessageBoxTest, AParagraphWrapsAndIsShownWhole)
{
    QString text;
    for (int i = 0; i < 12; ++i)
        text += QStringLiteral("Corvalen could not reach the service at this moment. ");
    // Trimmed so the last sentence's trailing blank does not end the message.
    CMessageBoxDlg box(fnBundle(), text.trimmed(), QMessageBox::Warning);
    fnShow(box);

    const COrvaTextEx* control = box.fnTextControl();
    EXPECT_GT(fnLineCount(control), 3);
    EXPECT_EQ(control->verticalScrollBar()->maximum(), 0) << "a text of some lines needs no scrolling";
    // The viewport is at least as tall as the laid-out document, rounded up, so every line is on
    // screen at once.
    EXPECT_GE(control->viewport()->height(), qCeil(control->document()->size().height()));
    EXPECT_LE(box.width(), CMessageBoxDlg::kMaxWidth);
    // Taller than the 180 of the template: the box grows to show the paragraph.
    EXPECT_GT(box.height(), 180);
    fnExpectTidy(box);
}

TEST_F(CMessageBoxTest, ALongListWrapsWithinTheBoundsAndScrolls)
{
    // Paths far wider than any window, without a blank to break at.
    const QString folder = QStringLiteral("/home/ann/scans/") + QString(160, QLatin1Char('x'));
    const QString text = fnFailureList(60, folder);
    CMessageBoxDlg box(fnBundle(), text, QMessageBox::Warning);
    fnShow(box);

    const COrvaTextEx* control = box.fnTextControl();
    const QSize screen = box.screen()->availableGeometry().size();
    EXPECT_EQ(control->fnText(), text);
    EXPECT_GT(box.width(), 440) << "long lines widen the box";
    EXPECT_LE(box.width(), CMessageBoxDlg::kMaxWidth);
    EXPECT_LE(box.width(), screen.width());
    EXPECT_LE(box.height(), screen.height());
    // The text's height is capped and the remaining lines are reached through the scroll bar
    // checked below.
    EXPECT_LE(control->height(), CMessageBoxDlg::kMaxTextHeight);
    EXPECT_GT(control->verticalScrollBar()->maximum(), 0) << "the rest of the list is reached by scrolling";
    EXPECT_TRUE(control->verticalScrollBar()->isVisible());
    // Nothing runs past the right edge: the paths are broken inside.
    EXPECT_LE(control->document()->idealWidth(), control->viewport()->width());
    // Each of the 60 bullets takes more than two lines on average, so the long paths were broken
    // inside.
    EXPECT_GT(fnLineCount(control), 2 * 60);
    fnExpectTidy(box);
}

TEST_F(CMessageBoxTest, PageKeysScrollALongText)
{
    CMessageBoxDlg box(fnBundle(), fnFailureList(60, QStringLiteral("/home/ann/scans")),
                       QMessageBox::Warning);
    fnShow(box);
    const QScrollBar* bar = box.fnTextControl()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // PageDown, End and Home each move the scroll bar; none of them may close the box, checked
    // last.
    fnPressKey(box, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    fnPressKey(box, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    fnPressKey(box, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(box.isVisible());
}

TEST_F(CMessageBoxTest, CopyTakesTheWholeMessageWhenNothingIsSelected)
{
    const QString text = fnFailureList(3, QStringLiteral("/home/ann/scans"));
    CMessageBoxDlg box(fnBundle(), text, QMessageBox::Warning);
    fnShow(box);
    // Cleared first, so a text left by an earlier test cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    // Nothing is selected, so the copy must take the whole message.
    fnPressKey(box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

// ---- closing ---------------------------------------------------------------------------------

struct CCloseCase
{
    const char* m_szName;
    std::function<void(CMessageBoxDlg&)> m_action;
    // The value DoModal must return for this way of closing.
    int m_nResult;
};

void PrintTo(const CCloseCase& c, std::ostream* os)
{
    *os << c.m_szName;
}

class CMessageBoxCloseTest : public CMessageBoxTest, public ::testing::WithParamInterface<CCloseCase>
{
};

TEST_P(CMessageBoxCloseTest, Closes)
{
    const CCloseCase& c = GetParam();
    CMessageBoxDlg box(fnBundle(), QStringLiteral("Your photos are on the board."), QMessageBox::Information);
    // The action runs inside the modal loop; a case that fails to close leaves the watchdog's -1.
    EXPECT_EQ(fnRunModal(box, [&] { c.m_action(box); }), c.m_nResult);
    // Whatever way it closed, the box must be hidden once DoModal returns.
    EXPECT_FALSE(box.isVisible());
}

// Escape is the one way that answers IDCANCEL; a click, Space, Return and Enter all answer IDOK.
INSTANTIATE_TEST_SUITE_P(
    Ways, CMessageBoxCloseTest,
    ::testing::Values(
        CCloseCase{"OkButton",
                   [](CMessageBoxDlg& box) { QTest::mouseClick(box.fnOkButton(), Qt::LeftButton); }, IDOK},
        CCloseCase{"Space", [](CMessageBoxDlg& box) { fnPressKey(box, Qt::Key_Space); }, IDOK},
        CCloseCase{"Return", [](CMessageBoxDlg& box) { fnPressKey(box, Qt::Key_Return); }, IDOK},
        CCloseCase{"Enter", [](CMessageBoxDlg& box) { fnPressKey(box, Qt::Key_Enter); }, IDOK},
        CCloseCase{"Escape", [](CMessageBoxDlg& box) { fnPressKey(box, Qt::Key_Escape); }, IDCANCEL}),
    [](const auto& info) { return std::string(info.param.m_szName); });

// Assistive tools hear the box as an alert whose text is the message, and can read the text itself.
TEST_F(CMessageBoxTest, PresentsItselfAsAnAlertWithTheMessage)
{
    const QString text = QStringLiteral("Log In, Please.");
    CMessageBoxDlg box(fnBundle(), text, QMessageBox::Information);
    ASSERT_TRUE(box.fnCreate(nullptr, nullptr));
    // Asked of the box after fnCreate, with no show.
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(&box);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), "Corvalen");
    EXPECT_EQ(alert->text(QAccessible::Description), text);
    QAccessibleInterface* message = QAccessible::queryAccessibleInterface(box.fnTextControl());
    ASSERT_TRUE(message && message->textInterface());
    EXPECT_FALSE(message->text(QAccessible::Name).isEmpty());
    EXPECT_EQ(message->textInterface()->text(0, message->textInterface()->characterCount()), text);
}

// ---- without waiting (fnShowMessageBoxLater) ---------------------------------------------------

// A second start's news arrives while photos go out, when the main window is disabled; and a batch
// may start (disabling the window) while such a box is still up.
TEST_F(CMessageBoxTest, ABoxNotWaitedForCanBeAnsweredOverADisabledWindowAndGoesOnceClosed)
{
    for (bool disabledFirst : {true, false}) {
        SCOPED_TRACE(disabledFirst ? "owner disabled before the box" : "owner disabled under the box");
        QWidget owner;
        owner.setGeometry(237, 141, 600, 700);
        owner.show();
        // True disables the owner before the box comes up; false leaves it enabled until the line
        // below disables it under the box.
        owner.setEnabled(!disabledFirst);
        const QPointer<CMessageBoxDlg> box = CMessageBoxDlg::fnShowModeless(
            fnBundle(), QStringLiteral("Corvalen is already at work on other photos."),
            QMessageBox::Information, &owner);
        ASSERT_TRUE(box);
        owner.setEnabled(false);
        // Not modal: the test, and the program, go on while the box is up.
        EXPECT_FALSE(box->isModal());
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(box->fnOkButton()->isEnabled());
        EXPECT_EQ(box->windowHandle()->transientParent(), owner.windowHandle());
        EXPECT_LE((box->geometry().center() - owner.geometry().center()).manhattanLength(), kPlacementSlack);
        QTest::mouseClick(box->fnOkButton(), Qt::LeftButton);
        // qWaitFor processes events while it polls, so a deferred deletion can run; the QPointer
        // turns null once the box is deleted.
        EXPECT_TRUE(QTest::qWaitFor([&] { return box.isNull(); }, s_nWaitBoundMs))
            << "closed, the box is deleted";
    }
}

TEST_F(CMessageBoxTest, ABoxNotWaitedForGoesWithItsOwner)
{
    // Held in a unique_ptr so the owner can be destroyed at a chosen moment.
    auto owner = std::make_unique<QWidget>();
    owner->show();
    const QPointer<CMessageBoxDlg> box =
        CMessageBoxDlg::fnShowModeless(fnBundle(), QStringLiteral("a"), QMessageBox::NoIcon, owner.get());
    ASSERT_TRUE(box);
    owner.reset();
    // Checked right after reset, with no events processed: the box was destroyed together with its
    // owner.
    EXPECT_TRUE(box.isNull());
}

// ---- without the bundle ----------------------------------------------------------------------

TEST_F(CMessageBoxTest, WithoutTheBundleComesUpPlainAndCloses)
{
    const QString text = fnFailureList(4, QStringLiteral("/home/ann/scans"));
    // No bundle: the box must fall back to plain controls.
    CMessageBoxDlg box(nullptr, text, QMessageBox::Warning);
    // The checks run while the box is shown in its modal loop; the click then closes it.
    const int result = fnRunModal(box, [&] {
        EXPECT_EQ(box.fnTitleLabel()->text(), "Corvalen");
        EXPECT_EQ(box.fnTextControl()->fnText(), text);
        EXPECT_EQ(box.fnOkButton()->text(), "OK");
        EXPECT_FALSE(box.fnOkButton()->isFlat()) << "a plain button's own face";
        EXPECT_FALSE(box.fnIconLabel()->pixmap().isNull()) << "a standard warning icon";
        EXPECT_TRUE(box.fnTextControl()->isVisible());
        EXPECT_EQ(box.fnTextControl()->verticalScrollBar()->maximum(), 0);
        fnExpectTidy(box);
        QTest::mouseClick(box.fnOkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, IDOK);
}

// ---- fnShowMessageBox ------------------------------------------------------------------------

TEST_F(CMessageBoxTest, AHookTakesTheMessageInsteadOfABox)
{
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    // With a hook set, the text and icon go to it and no box is made.
    fnSetMessageBoxHook([&](const QString& text, QMessageBox::Icon icon) {
        texts << text;
        icons << icon;
    });
    // With a hook in place, a message counts as answerable.
    EXPECT_TRUE(fnMessageBoxCanBeAnswered());
    fnShowMessageBox(nullptr, QStringLiteral("Log In, Please."), QMessageBox::NoIcon);
    // Cleared at once so the hook does not reach later tests.
    fnSetMessageBoxHook(nullptr);
    EXPECT_EQ(texts, QStringList{"Log In, Please."});
    EXPECT_EQ(icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CMessageBoxDlg*>(window)) << "no box is made";
}

TEST_F(CMessageBoxTest, OffscreenWithoutAHookTheTextGoesToStderr)
{
    // Cleared in case a test before left a hook in place.
    fnSetMessageBoxHook(nullptr);
    // The stderr path below depends on the offscreen platform that main sets.
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_FALSE(fnMessageBoxCanBeAnswered());
    ::testing::internal::CaptureStderr();
    fnShowMessageBox(nullptr, QStringLiteral("The photo list \"a.ini\" does not exist."),
                     QMessageBox::Warning);
    // The program's name, a colon and the text, ending with one newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Corvalen: The photo list \"a.ini\" does not exist.\n");
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<CMessageBoxDlg*>(window)) << "no box is made";
}

} // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QT_QPA_PLATFORM is read when QApplication is built, so it is set first; the widgets of every
    // test need this application.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
