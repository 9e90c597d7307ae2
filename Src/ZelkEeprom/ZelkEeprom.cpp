// The program: the application, its window and the message loop until the window is closed.
#include "Secrets.h"
#include "TopLevel.h"
#include "main.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // The password must not reach a core file.
    ForbidCoreDumps();
    // A file-size limit fails the save or record that reaches it with a message, instead of
    // killing the window half-way through writing it.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelkEeprom"));
    InstallErrorBox();
    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
