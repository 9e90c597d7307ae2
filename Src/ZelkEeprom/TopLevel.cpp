#include "TopLevel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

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
