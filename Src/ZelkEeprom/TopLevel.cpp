#include "TopLevel.h"

#include <QApplication>
#include <QMessageBox>

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(QWidget* parent, const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), ErrorBoxText(message),
                    QMessageBox::Ok, parent);
    box.exec();
}

void InstallErrorBox()
{
    SetExceptionSink([](const QString& message) { ShowErrorBox(QApplication::activeWindow(), message); });
}
