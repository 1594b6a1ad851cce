#pragma once

#include "orvagui/OrvaOptionPage.h"

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class COrvaButtonEx;
class COrvaStaticEx;
class COrvaTextEx;

// Every message the program shows goes through here: a box captioned "Corvalen" with an OK button.
// Tests install a hook that receives the text instead of a box being shown. Where nobody could
// see or close a box (the offscreen platform, no hook), the text goes to stderr instead.
void fnShowMessageBox(QWidget* parent, const QString& text, QMessageBox::Icon icon);
// Whether a shown message reaches someone who can answer it: a screen, or a test's hook.
bool fnMessageBoxCanBeAnswered();

using FnMessageBoxHook = std::function<void(const QString& text, QMessageBox::Icon icon)>;
void fnSetMessageBoxHook(FnMessageBoxHook hook);

// The same message without waiting for it: the box stays up beside the window while the program
// goes on (for news that may arrive in the middle of an upload, where a box that waits would hold
// the transfer). The hook and the no-screen rule apply as above.
void fnShowMessageBoxLater(QWidget* parent, const QString& text, QMessageBox::Icon icon);

// The box fnShowMessageBox shows, in the program's skin (template 134 over the progress window's
// panel): the title "Corvalen", an icon only for a warning (Warning, Critical) or a notice
// (Information), the text and an OK button. OK, Enter and Esc close it. It grows with its text,
// wider for long lines and taller for many, within bounds beyond which the text scrolls. Without
// the bundle it comes up plain: default fonts, a standard icon, a plain "OK" button.
class CMessageBoxDlg : public COrvaOptionPage
{
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 560;      // the window, at most (and never wider than the screen)
    static constexpr int kMaxTextHeight = 420; // the text's box, at most; a longer text scrolls

    CMessageBoxDlg(const CResourceBundle* module, const QString& text, QMessageBox::Icon icon,
                   QWidget* parent = nullptr);
    ~CMessageBoxDlg() override;

    // Shows a box without waiting for it (fnShowMessageBoxLater), over the owner's window, its
    // transient parent, which places it; it deletes itself once closed, or with the owner. It is a
    // window of its own kept above the owner's, not its child: disabling the owner (as an upload
    // does) would disable a child too.
    static CMessageBoxDlg* fnShowModeless(const CResourceBundle* module, const QString& text,
                                          QMessageBox::Icon icon, QWidget* owner);

    COrvaStaticEx* fnTitleLabel() const { return m_pTitleLabel; }
    COrvaStaticEx* fnIconLabel() const { return m_pIconLabel; }
    COrvaTextEx* fnTextControl() const { return m_pText; }
    COrvaButtonEx* fnOkButton() const { return m_pOkButton; }
    const QString& fnText() const { return m_strText; }
    // Whether the icon is shown: for warnings and notices only.
    bool fnHasIcon() const;

protected:
    bool OnInitDialog() override;
    void DoDataExchange() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fnInitControls();
    void fnLayOut();

    QString m_strText;
    QMessageBox::Icon m_icon;
    bool m_bTemplated = false;
    std::unique_ptr<QFont> m_pTitleFont;
    std::unique_ptr<QFont> m_pTextFont;
    COrvaStaticEx* m_pTitleLabel = nullptr;
    COrvaStaticEx* m_pIconLabel = nullptr;
    COrvaTextEx* m_pText = nullptr;
    COrvaButtonEx* m_pOkButton = nullptr;
};
