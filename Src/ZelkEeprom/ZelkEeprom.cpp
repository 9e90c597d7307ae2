// The program: the application, its window and the message loop until the window is closed.
#include "BuildInfo.h"
#include "DataFolder.h"
#include "KeyStore.h"
#include "Secrets.h"
#include "TopLevel.h"
#include "main.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv)
{
    // The version, answered without a display; and the desktop entry's start in the user's data folder.
    if (argc == 2 && (qstrcmp(argv[1], "--version") == 0 || qstrcmp(argv[1], "-V") == 0)) {
        std::fputs(VersionText(QStringLiteral("ZelkEeprom")).toLocal8Bit().constData(), stdout);
        return 0;
    }
    const bool inDataFolder = argc == 2 && qstrcmp(argv[1], "--data-folder") == 0;
    // The password must not reach a core file.
    ForbidCoreDumps();
    ForbidSessionBusLaunch();
    // A file-size limit fails the save or record that reaches it with a message, instead of
    // killing the window half-way through writing it.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelkEeprom"));
    InstallErrorBox();
    // Before the window reads its settings. A folder that cannot be used is said, and the window
    // keeps its files where it was started.
    if (inDataFolder)
        RunGuarded([] { EnterUserDataFolder(); });
    TfrmMain frmMain;
    frmMain.show();
    return QApplication::exec();
}
