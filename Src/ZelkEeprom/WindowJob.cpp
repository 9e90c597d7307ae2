#include "WindowJob.h"

#include "FieldRules.h"
#include "FileAccess.h"
#include "main.h"

#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>

TLoadedImage TWindowFiles::LoadImage(const TJobOptions& /*options*/)
{
    FWindow.LoadImageFile(true);
    TLoadedImage image;
    image.Image = FWindow.Image;
    image.Contents = FWindow.Image;
    image.Regions = FWindow.ImageRegions;
    if (!image.Regions.empty()) {
        image.Start = image.Regions.front().Address;
        image.Size = static_cast<int>(RegionBytes(image.Regions));
    } else {
        image.Size = static_cast<int>(image.Image.size());
    }
    return image;
}

void TWindowFiles::CheckTarget(const TJobOptions& options)
{
    // A target that cannot be saved is found before minutes go into reading the device.
    CheckFileReplaceable(options.File);
}

QByteArray TWindowFiles::Save(const TJobOptions& options, const QByteArray& data)
{
    FWindow.Image = data;
    FWindow.SaveImageFile(options.File);
    return data;
}

QString TWindowFiles::Password(const TJobOptions& /*options*/)
{
    return FWindow.edPassword->text();
}

void TWindowJobView::Begin(int start, qint64 total)
{
    FStart = start;
    FTotal = total;
    FDone = 0;
    FClock.start();
    // The bar runs over the bytes the job sends: a file's gaps count for nothing.
    FWindow.pbUploading->setRange(start, static_cast<int>(start + total));
    FWindow.pbUploading->setFormat(ProgressText(0, total, 0));
}

void TWindowJobView::ShowProgress(int position)
{
    FDone = position - FStart;
    FWindow.SetProgressPosition(position);
    FWindow.pbUploading->setFormat(ProgressText(FDone, FTotal, FClock.elapsed()));
}

void TWindowJobView::ShowShortfall(const QString& message)
{
    FWindow.ShowMessage(message);
}

void TWindowJobView::SetSizeText(const QString& text)
{
    FWindow.meSize->setText(text);
}

QString ProgressText(qint64 done, qint64 total, qint64 elapsedMs)
{
    const QLocale russian(QLocale::Russian);
    QString text = QStringLiteral("%p% · %1 из %2 байт").arg(russian.toString(done), russian.toString(total));
    if (done <= 0 || elapsedMs <= 0)
        return text;
    const qint64 rate = done * 1000 / elapsedMs;
    text += QStringLiteral(" · %1 Б/с").arg(russian.toString(rate));
    if (rate > 0 && done < total) {
        const qint64 left = (total - done + rate - 1) / rate;
        text += QStringLiteral(" · осталось %1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}
