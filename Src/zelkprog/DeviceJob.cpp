#include "DeviceJob.h"

#include "Errors.h"
#include "FileAccess.h"
#include "ImageFile.h"
#include "ImageFormat.h"
#include "PasswordSource.h"
#include "Protect.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The link writes its log relative to the directory that is current at each line.
QString CheckedLogFileName(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QFileInfo folder(info.absolutePath());
    const bool usable = info.exists() ? info.isFile() && info.isWritable() : folder.isDir() && folder.isWritable();
    if (!usable)
        throw EZelkError(QStringLiteral("Cannot write traffic log \"%1\"").arg(fileName));
    return QDir::current().relativeFilePath(info.absoluteFilePath());
}

std::optional<QString> EnvironmentPassword()
{
    if (!qEnvironmentVariableIsSet("ZELK_PASSWORD"))
        return std::nullopt;
    return qEnvironmentVariable("ZELK_PASSWORD");
}

// The port stays open exactly as long as the operation runs, however it ends.
class TOpenPort {
public:
    explicit TOpenPort(TComPort& port) : FPort(port) { FPort.SetConnected(true); }
    ~TOpenPort() { FPort.SetConnected(false); }
    TOpenPort(const TOpenPort&) = delete;
    TOpenPort& operator=(const TOpenPort&) = delete;

private:
    TComPort& FPort;
};

// The regions of an image text laid out in one image from the first one's address on.
void TakeRegions(TPreparedJob& job, const TImageRegions& regions)
{
    job.Start = regions.front().Address;
    job.Image = QByteArray(regions.back().End() - job.Start, '\xFF');
    for (const TImageRegion& region : regions) {
        job.Image.replace(region.Address - job.Start, region.Data.size(), region.Data);
        job.Ranges.push_back({region.Address, region.End()});
    }
    job.Size = static_cast<int>(RegionBytes(regions));
}

} // namespace

QByteArray Sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

TPreparedJob PrepareJob(const TJobOptions& o)
{
    TPreparedJob job;
    if (o.Command == TCliCommand::Read) {
        job.Size = *o.Size;
        TZelkProgrammer::CheckRange(o.Address, job.Size);
        job.Start = o.Address;
        job.Ranges = {{o.Address, o.Address + job.Size}};
        // The file is only replaced at the end; a folder it cannot be made in is found now.
        CheckFileReplaceable(o.File);
    } else if (o.Format == TImageFormat::Binary) {
        if (!o.FormatGiven)
            RefuseImageTextNamedBinary(o.File);
        job.Size = o.Size.value_or(0);
        job.Image = LoadImageFile(o.File, o.Size.has_value(), job.Size,
                                  [&o](qint64 bytes) { return SizeLike(bytes, o.SizeText); });
        TZelkProgrammer::CheckRange(o.Address, job.Size);
        job.Start = o.Address;
        job.Ranges = {{o.Address, o.Address + job.Size}};
        job.Sha256 = Sha256Hex(job.Image);
    } else {
        const TImageTextFile file = LoadImageText(o.File, o.Format);
        TakeRegions(job, file.Regions);
        job.Sha256 = Sha256Hex(file.Contents);
    }
    job.Password = JobPassword(o.PasswordFile, EnvironmentPassword());
    job.LogFileName = CheckedLogFileName(o.LogFile);
    return job;
}

TDeviceJob::TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, TProgressDisplay& view)
    : FOptions(options), FPrepared(prepared), FView(view), Image(prepared.Image)
{
    Link.LogFileName = prepared.LogFileName;
    Link.DebugLevel = options.Debug ? 1 : 0;
    Link.ComPort->Port = options.Port;
    Link.ComPort->BaudRate = options.Baud;
}

void TDeviceJob::Cancel()
{
    LastResult = -3;
    Link.ComPort->SetConnected(false);
}

void TDeviceJob::Run()
{
    const int start = FPrepared.Start;
    const int size = FPrepared.Size;
    Link.Stats = {};
    FProgress.SetRanges(FPrepared.Ranges);
    FView.Begin(start, size);
    TOpenPort open(*Link.ComPort);
    Programmer.LogIn(FPrepared.Password);
    WipeSecret(FPrepared.Password);
    switch (FOptions.Command) {
    case TCliCommand::Write:
        Programmer.WriteRanges(start, FPrepared.Ranges);
        break;
    case TCliCommand::Read:
        Programmer.ReadImage(start, size);
        break;
    case TCliCommand::Verify:
        // Block by block from each range's start, as VerifyBlocks would send them, so that
        // progress can be shown.
        for (const TAddressRange& range : FPrepared.Ranges)
            for (int address = range.From; address < range.To;) {
                const int block = std::min(TZelkProgrammer::SectorSize, range.To - address);
                Programmer.VerifyBlocks(address, block,
                                        reinterpret_cast<const std::uint8_t*>(Image.constData()) + (address - start));
                address += block;
                FProgress.ShowProgress(address);
            }
        break;
    case TCliCommand::Ports:
        break;
    }
}
