#include "JobFile.h"

#include "Errors.h"
#include "FileAccess.h"
#include "ImageFile.h"
#include "ImageFormat.h"
#include "ImageTextDetection.h"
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
void RefuseImageTextAsBinary(const QByteArray& contents, bool whole)
{
    const std::optional<TImageTextFound> found = FindImageText(contents, whole);
    if (!found)
        return;
    const QString title = ImageFormatTitle(found->Format);
    const QString asItIs = QStringLiteral("--format bin to take its characters as they are");
    if (found->Line)
        throw EZelkError(QStringLiteral("named as a raw binary image but holds %1 text, and its line %2 is wrong: %3; "
                                        "mend the file, or pass %4")
                             .arg(title).arg(found->Line).arg(found->Problem, asItIs));
    throw EZelkError(QStringLiteral("named as a raw binary image but %1 %2 text; pass --format %3 to take the data it "
                                    "describes, or %4")
                         .arg(whole ? QStringLiteral("holds") : QStringLiteral("starts as"), title,
                              ImageFormatName(found->Format), asItIs));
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

QByteArray LoadJobImage(const TJobOptions& o, int& size)
{
    const TSizeText sizeText = [&o](qint64 bytes) { return SizeLike(bytes, o.SizeText); };
    return NamingTheFile(o, [&] {
        if (!IsStandardStream(o.File)) {
            // One read serves the check for text and the image, so both judge the same bytes.
            const QByteArray bytes = ReadImageTextFile(o.File);
            if (!o.FormatGiven)
                RefuseImageTextAsBinary(bytes, true);
            return TakeImage(bytes, o.Size.has_value(), size, sizeText);
        }
        // One byte past the largest image shows a stream that is too long.
        const QByteArray bytes = ReadStandardInput(o.Size ? *o.Size : MaxImageFileSize + 1);
        // With a size only its start was read, which shows the text but not its faults.
        if (!o.FormatGiven)
            RefuseImageTextAsBinary(bytes, !o.Size);
        return TakeImage(bytes, o.Size.has_value(), size, sizeText);
    });
}

TImageTextFile LoadJobImageText(const TJobOptions& o)
{
    return NamingTheFile(o, [&] {
        TImageTextFile file;
        file.Contents = IsStandardStream(o.File) ? ReadStandardInput(MaxImageTextSize + 1) : ReadImageTextFile(o.File);
        if (file.Contents.size() > MaxImageTextSize)
            throw EZelkError(QStringLiteral("larger than %1 MB, more than any %2 image needs")
                                 .arg(MaxImageTextSize / (1024 * 1024)).arg(ImageFormatTitle(o.Format)));
        file.Regions = ReadImageText(o.Format, file.Contents);
        return file;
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
