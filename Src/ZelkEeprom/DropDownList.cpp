#include "DropDownList.h"

#include <QWheelEvent>

TDropDownList::TDropDownList(QWidget* parent)
    : QComboBox(parent)
{
    // Qt's default lets the wheel take the focus too, and with it the list.
    setFocusPolicy(Qt::StrongFocus);
}

void TDropDownList::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void TDropDownList::showPopup()
{
    if (BeforePopup)
        BeforePopup();
    QComboBox::showPopup();
}
