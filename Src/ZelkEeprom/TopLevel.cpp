#include "TopLevel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace {

// The frame the window manager draws around a window of the program: known once a window has
// been shown, so the main window's stands for a dialog's before its first show.
QMargins FrameOf(const QWidget& window)
{
    const QWidget* shown = window.isVisible() || !window.parentWidget() ? &window : window.parentWidget()->window();
    const QRect frame = shown->frameGeometry();
    const QRect inner = shown->geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

class TScreenFit final : public QObject {
public:
    explicit TScreenFit(QWidget& dialog) : QObject(&dialog), FDialog(dialog) { dialog.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes once the dialog has its size and place, before it is on screen.
        if (watched == &FDialog && event->type() == QEvent::Show)
            Fit();
        return false;
    }

private:
    void Fit()
    {
        const QWidget* owner = FDialog.parentWidget() ? FDialog.parentWidget()->window() : &FDialog;
        const QScreen* screen = owner->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QMargins frame = FrameOf(FDialog);
        const QSize room = area.size().shrunkBy(frame);
        FDialog.setMinimumSize(FDialog.minimumSize().boundedTo(room));
        FDialog.resize(FDialog.size().boundedTo(room));
        // The whole frame on the screen: moved in from an edge it crosses.
        QRect outer = QRect(FDialog.pos(), FDialog.size().grownBy(frame));
        outer.moveLeft(std::clamp(outer.left(), area.left(), area.right() + 1 - outer.width()));
        outer.moveTop(std::clamp(outer.top(), area.top(), area.bottom() + 1 - outer.height()));
        FDialog.move(outer.topLeft());
    }

    QWidget& FDialog;
};

} // namespace

void FitToScreen(QWidget& dialog)
{
    new TScreenFit(dialog);
}

int RunModal(QDialog& dialog)
{
    const QPointer<QWidget> opener = QApplication::focusWidget();
    const int result = dialog.exec();
    // A name accepted with Return while a file dialog's completion list showed leaves that list
    // open, and every key after it would go through the list into the hidden dialog.
    for (QCompleter* completer : dialog.findChildren<QCompleter*>())
        if (completer->popup())
            completer->popup()->hide();
    // Without a window manager that does it, no window has the keyboard after a dialog closes.
    if (QWidget* owner = dialog.parentWidget(); owner && owner->window()->isVisible()) {
        owner->window()->activateWindow();
        if (opener && opener->window() == owner->window())
            opener->setFocus(Qt::OtherFocusReason);
    }
    return result;
}

void ShowErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ErrorBoxText(message),
                    QMessageBox::Ok, parent);
    RunModal(box);
}

QWidget* ErrorBoxOwner()
{
    // Over the dialog that is open, else over the program's window: the active window is none
    // while the system is still giving the focus back after a file dialog, and a box without an
    // owner stands in the middle of the screen, over whatever other window is there.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top))
            return top;
    return QApplication::activeWindow();
}

void InstallErrorBox()
{
    SetExceptionSink([](const QString& message) { ShowErrorBox(ErrorBoxOwner(), message); });
}
