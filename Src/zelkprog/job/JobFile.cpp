#include "JobFile.h"

#include "Errors.h"
#include "FileAccess.h"
#include "ImageLoad.h"
#include "PasswordSource.h"
#include "SizeText.h"
#include "StandardStreams.h"
#include "WriteAll.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

QString SystemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString DisplayName(const TJobOptions& o)
{
    if (!IsStandardStream(o.File))
        return o.File;
    return o.Command == TCliCommand::Read ? QStringLiteral("standard output") : QStringLiteral("standard input");
}

// The system's file messages name the file already; the image rules' messages, made for the
// window's field, do not, and get the name in front.
template <class TStep>
auto NamingTheFile(const TJobOptions& o, TStep step)
{
    try {
        return step();
    } catch (const EZelkError& e) {
        const QString name = DisplayName(o);
        if (e.Message().contains(u'"' + name + u'"'))
            throw;
        throw EZelkError(QStringLiteral("%1: %2").arg(name, e.Message()));
    }
}

// A pipe tells how much it holds only by ending, so it is read to its end, or to limit bytes.
QByteArray ReadStandardInput(qint64 limit)
{
    if (isatty(STDIN_FILENO))
        throw EZelkError(QStringLiteral("is a terminal; pipe the image in or name its file"));
    QByteArray data;
    char buffer[65536];
    while (data.size() < limit) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, static_cast<size_t>(std::min<qint64>(sizeof buffer, limit - data.size())));
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw EZelkError(QStringLiteral("Cannot read. %1").arg(SystemReason()));
        }
        data.append(buffer, got);
    }
    return data;
}

// Contents named as a raw binary image that hold an image text are refused unless --format bin
// says the characters are meant: the device would otherwise get them instead of the data.
QString ImageTextAsBinaryText(const TImageTextFound& found, bool whole)
{
    const QString title = ImageFormatTitle(found.Format);
    const QString asItIs = QStringLiteral("--format bin to take its characters as they are");
    if (found.Line)
        return QStringLiteral("named as a raw binary image but holds %1 text, and its line %2 is wrong: %3; "
                              "mend the file, or pass %4")
            .arg(title).arg(found.Line).arg(found.Problem, asItIs);
    return QStringLiteral("named as a raw binary image but %1 %2 text; pass --format %3 to take the data it "
                          "describes, or %4")
        .arg(whole ? QStringLiteral("holds") : QStringLiteral("starts as"), title, ImageFormatName(found.Format), asItIs);
}

void WriteStandardOutput(const QByteArray& data)
{
    if (StandardOutputClosed())
        throw EZelkError(QStringLiteral("Cannot write. %1").arg(StandardOutputClosedReason()));
    if (!WriteAll(STDOUT_FILENO, data))
        throw EZelkError(QStringLiteral("Cannot write. %1").arg(SystemReason()));
}

} // namespace

bool IsStandardStream(const QString& file)
{
    return file == QLatin1String("-");
}

bool StandardOutputTaken(const TJobOptions& o)
{
    return (IsStandardStream(o.File) && o.Command == TCliCommand::Read) || IsStandardStream(o.JournalFile);
}

TLoadedImage LoadJobImage(const TJobOptions& o)
{
    TImageRules rules;
    rules.Format = o.Format;
    rules.CheckSize = o.Size.has_value();
    rules.Size = o.Size.value_or(0);
    rules.SizeText = [&o](qint64 bytes) { return SizeLike(bytes, o.SizeText); };
    return NamingTheFile(o, [&] {
        TImageSource source{o.File};
        if (IsStandardStream(o.File)) {
            // A pipe tells how much it holds only by ending: one byte past the largest image
            // shows a stream that is too long; with a size only its start is read, which shows a
            // text but not its faults.
            const bool text = ImageFormatEntry(o.Format).IsText();
            source.Bytes = ReadStandardInput(text ? MaxImageTextSize + 1 : o.Size ? *o.Size : MaxImageFileSize + 1);
            source.Partial = !text && o.Size.has_value();
        }
        if (!o.FormatGiven)
            rules.TextRefusal = [whole = !source.Partial](const TImageTextFound& found) {
                return ImageTextAsBinaryText(found, whole);
            };
        return LoadImage(source, rules);
    });
}

void CheckJobTarget(const TJobOptions& o)
{
    NamingTheFile(o, [&] {
        if (!IsStandardStream(o.File))
            CheckFileReplaceable(o.File);
        // Device memory is no text for a terminal to show.
        else if (isatty(STDOUT_FILENO))
            throw EZelkError(QStringLiteral("is a terminal; send the data to a file or a pipe"));
        else if (StandardOutputClosed())
            throw EZelkError(QStringLiteral("is closed; send the data to a file or a pipe"));
    });
}

QByteArray SaveJobImage(const TJobOptions& o, const QByteArray& data)
{
    const QByteArray contents = o.Format == TImageFormat::Binary
        ? data
        : ImageText(o.Format, data.isEmpty() ? TImageRegions{} : TImageRegions{{o.Address, data}});
    NamingTheFile(o, [&] {
        if (IsStandardStream(o.File))
            WriteStandardOutput(contents);
        else
            SaveImageFile(o.File, contents);
    });
    return contents;
}

namespace {

std::optional<QString> EnvironmentPassword()
{
    if (!qEnvironmentVariableIsSet("ZELK_PASSWORD"))
        return std::nullopt;
    return qEnvironmentVariable("ZELK_PASSWORD");
}

class TCommandLineFiles final : public IJobFiles {
public:
    TLoadedImage LoadImage(const TJobOptions& options) override { return LoadJobImage(options); }
    void CheckTarget(const TJobOptions& options) override { CheckJobTarget(options); }
    QByteArray Save(const TJobOptions& options, const QByteArray& data) override { return SaveJobImage(options, data); }
    QString Password(const TJobOptions& options) override
    {
        return JobPassword(options.PasswordFile, EnvironmentPassword());
    }
};

} // namespace

IJobFiles& CommandLineFiles()
{
    static TCommandLineFiles files;
    return files;
}

TPreparedJob PrepareJob(const TJobOptions& options, const TPreparedJob* sameImage, TUnitsService* units)
{
    return PrepareJob(options, CommandLineFiles(), sameImage, units);
}
