#include "TopLevel.h"

#include <QApplication>
#include <QMessageBox>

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
