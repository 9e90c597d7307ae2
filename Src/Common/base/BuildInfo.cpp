/*
 * Builds the --version text from compile-time macros and qVersion(), the Qt loaded at run time,
 * which may differ from QT_VERSION_STR.
 */
#include "BuildInfo.h"

#include "BuildCommit.h"

#include <QtGlobal>

QString VersionText(const QString& program)
{
    QString qt = QStringLiteral("Qt %1").arg(QLatin1String(qVersion()));
    if (qstrcmp(qVersion(), QT_VERSION_STR) != 0)
        qt += QStringLiteral(" (built with " QT_VERSION_STR ")");
    return QStringLiteral("%1 " ZELK_VERSION "\ncommit " ZELK_COMMIT "\n%2\n").arg(program, qt);
}
