// The program: the application, its window and the message loop until the window is closed.
#include "Secrets.h"
#include "TopLevel.h"
#include "main.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The password must not reach a core file.
    ForbidCoreDumps();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelkEeprom"));
    InstallErrorBox();
    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
