#include "JobFile.h"

#include "Errors.h"
#include "FileAccess.h"
#include "ImageFile.h"
#include "ImageFormat.h"
#include "SizeText.h"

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

// The file as it is, or one byte more than any image text when it is longer.
QByteArray ReadWholeFile(const QString& fileName)
{
    QFile file(fileName);
    OpenImageFile(file);
    return ReadFromFile(file, MaxImageTextSize + 1);
}

void WriteStandardOutput(const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t written = ::write(STDOUT_FILENO, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw EZelkError(QStringLiteral("Cannot write. %1").arg(SystemReason()));
        }
        done += written;
    }
}

} // namespace

bool IsStandardStream(const QString& file)
{
    return file == QLatin1String("-");
}

QByteArray LoadJobImage(const TJobOptions& o, int& size)
{
    const TSizeText sizeText = [&o](qint64 bytes) { return SizeLike(bytes, o.SizeText); };
    return NamingTheFile(o, [&] {
        if (!IsStandardStream(o.File)) {
            if (!o.FormatGiven)
                RefuseImageTextAsBinary(ReadWholeFile(o.File));
            return LoadImageFile(o.File, o.Size.has_value(), size, sizeText);
        }
        // One byte past the largest image shows a stream that is too long.
        const QByteArray bytes = ReadStandardInput(o.Size ? *o.Size : MaxImageFileSize + 1);
        // Without a size the stream was read whole.
        if (!o.FormatGiven && !o.Size)
            RefuseImageTextAsBinary(bytes);
        return TakeImage(bytes, o.Size.has_value(), size, sizeText);
    });
}

TImageTextFile LoadJobImageText(const TJobOptions& o)
{
    return NamingTheFile(o, [&] {
        TImageTextFile file;
        file.Contents = IsStandardStream(o.File) ? ReadStandardInput(MaxImageTextSize + 1) : ReadWholeFile(o.File);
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
