#include "ResumePoint.h"

#include "Errors.h"
#include "JobReport.h"
#include "JournalLines.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <optional>

namespace {

std::optional<int> HexField(const QJsonObject& line, const char* name)
{
    bool ok = false;
    const int value = line.value(QLatin1String(name)).toString().toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

TResumePoint FindResumePoint(const QString& journalFile, const QByteArray& sha256, int address, int size, const QString& port)
{
    const QString what = QStringLiteral("write of this image (SHA-256 %1) to 0x%2, %3 bytes")
                             .arg(QString::fromLatin1(sha256.left(16)) + QStringLiteral("..."), HexDigits(address, 6))
                             .arg(size);
    QFile file(journalFile);
    if (!file.open(QIODevice::ReadOnly))
        throw EZelkError(QStringLiteral("Nothing to resume: journal \"%1\" cannot be read. %2")
                             .arg(journalFile, file.errorString()));
    const TJournalLines journal = ParseJournalLines(file.readAll());
    if (file.error() != QFileDevice::NoError)
        throw EZelkError(QStringLiteral("Nothing to resume: journal \"%1\" cannot be read. %2")
                             .arg(journalFile, file.errorString()));
    // What was passed over is said with whatever the journal gives.
    const QString notice = journal.Notice(journalFile);
    const auto refusal = [&notice](const QString& message) {
        return EZelkError(notice.isEmpty() ? message : message + u'\n' + notice);
    };
    std::optional<QJsonObject> last;
    for (const QJsonObject& line : journal.Lines) {
        // A dry run wrote nothing; only the writes tell what the device holds.
        if (line.value(QLatin1String("command")).toString() != QLatin1String("write") || line.contains(QLatin1String("dryRun")))
            continue;
        if (line.value(QLatin1String("sha256")).toString().toLatin1() == sha256 && HexField(line, "address") == address
            && line.value(QLatin1String("size")).toInt(-1) == size)
            last = line;
    }
    if (!last)
        throw refusal(QStringLiteral("Nothing to resume: journal \"%1\" holds no %2").arg(journalFile, what));
    const QString time = last->value(QLatin1String("time")).toString();
    if (last->value(QLatin1String("exit")).toInt(-1) == 0)
        throw refusal(QStringLiteral("Nothing to resume: the last %1 in journal \"%2\" finished (%3)").arg(what, journalFile, time));
    // The bytes around the piece of a sector the run had erased are on the disk alone: a resume
    // would read the erased sector back as what it holds.
    const QString record = last->value(QLatin1String("recoveryRecord")).toString();
    if (!record.isEmpty() && QFileInfo::exists(record))
        throw refusal(QStringLiteral("The last %1 in journal \"%2\" left the recovery record \"%3\" of a sector it had "
                                     "erased: put the sector back first with zelkprog recover --port %4 \"%3\", then resume")
                          .arg(what, journalFile, record, port));
    TResumePoint point;
    point.Notice = notice;
    // A line without a usable verifiedUpTo tells nothing verified: the whole range is written again.
    const std::optional<int> verified = HexField(*last, "verifiedUpTo");
    point.VerifiedUpTo = verified && *verified >= address && *verified <= address + size ? *verified : address;
    return point;
}
