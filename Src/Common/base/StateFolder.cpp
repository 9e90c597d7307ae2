/*
 * Settles the folder with one test: an unset variable reads as empty, which is no absolute path
 * either.
 */
#include "StateFolder.h"

#include <QDir>

QString UserStateFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state;
}
