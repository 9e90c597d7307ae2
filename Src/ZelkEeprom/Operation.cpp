// One write or read, from the press of its button to the final status, and its cancel.
#include "main.h"

#include "ComPort.h"
#include "DeviceRange.h"
#include "Errors.h"
#include "FileAccess.h"
#include "FieldRules.h"
#include "TopLevel.h"
#include "WindowJob.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>

namespace {
// What an unfinished write left on the device that it may no longer hold as it was.
QString ChangedRangeLine(const TWriteOutcome& outcome)
{
    return QStringLiteral("Адреса 0x%1..0x%2 стёрты или записаны, но не проверены")
        .arg(HexFieldDigits(outcome.ChangedFrom), HexFieldDigits(outcome.ChangedTo - 1));
}

// A sector left erased for a piece of it: where its contents are kept, to put it back.
QString RecoveryRecordLine(const TWriteOutcome& outcome)
{
    return QStringLiteral("Адреса 0x%1..0x%2 могли остаться стертыми; их данные сохранены в записи для восстановления "
                          "%3 (zelkprog recover)")
        .arg(HexFieldDigits(outcome.ChangedFrom), HexFieldDigits(outcome.ChangedTo - 1),
             QDir::toNativeSeparators(outcome.RecoveryRecord));
}

// What a write did with the records an earlier one left of the sectors it came to.
QString RecordActionLines(const TWriteOutcome& outcome)
{
    QStringList lines;
    for (const TRecordAction& a : outcome.Records) {
        QStringList around;
        for (const TAddressRange& range : BytesAroundPiece(a))
            around << QStringLiteral("0x%1..0x%2").arg(HexFieldDigits(range.From), HexFieldDigits(range.To - 1));
        const QString path = QDir::toNativeSeparators(a.Path);
        lines << (a.Kind == TRecordAction::PutBack
                      ? QStringLiteral("Адреса %1 восстановлены из записи для восстановления %2, оставленной прерванной "
                                       "записью; запись удалена")
                            .arg(around.join(QStringLiteral(", ")), path)
                      : QStringLiteral("Запись для восстановления %1 удалена: устройство уже хранит сохраненные в ней "
                                       "данные (адреса %2)")
                            .arg(path, around.join(QStringLiteral(", "))));
    }
    return lines.join(QStringLiteral("\r\n"));
}

// The line that tells what a write cut short left on the device: the range, or the record that keeps it.
QString LeftChangedLine(const TWriteOutcome& outcome)
{
    return outcome.RecoveryRecord.isEmpty() ? ChangedRangeLine(outcome) : RecoveryRecordLine(outcome);
}

// What a write cut short left, and what puts it right: the next write of the image goes over the
// range again (and puts a recorded sector back first).
QString LeftChangedLines(const TWriteOutcome& outcome)
{
    return LeftChangedLine(outcome) + QStringLiteral("\r\nЗапишите образ ещё раз: новая запись закончит прерванную");
}

// The status bar holds one line: a message's first.
QString StatusLine(const QString& message)
{
    return message.section(QRegularExpression(QStringLiteral("\r?\n")), 0, 0);
}
} // namespace

void TfrmMain::RefuseMissingChoices() const
{
    const bool port = cbPort->currentIndex() >= 0;
    const bool rate = cbBaudrate->currentIndex() >= 0;
    if (!port && !rate)
        throw EZelkError(QStringLiteral("Не выбраны порт и скорость обмена: выберите их в списках «Port» и «Baudrate»"));
    if (!port)
        throw EZelkError(QStringLiteral("Не выбран порт: выберите его в списке «Port»"));
    if (!rate)
        throw EZelkError(QStringLiteral("Не выбрана скорость обмена: выберите её в списке «Baudrate»"));
}

void TfrmMain::ShowRefusal(const std::function<void()>& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        // The refusal replaces whatever outcome the status bar still showed.
        ShowStatus(StatusLine(MessageOf(e)));
        FRefusalShown = true;
        throw;
    }
    // A refusal no longer holds once the same step has gone through.
    if (std::exchange(FRefusalShown, false))
        lblStatus->hide();
}

void TfrmMain::BeginOperation(QPushButton* button)
{
    // The pressed button stays usable, to cancel, and has the keyboard focus, so that Space cancels as
    // it started (the image load disables btnUpload for a moment, which moves the focus away).
    for (QWidget* control : std::initializer_list<QWidget*>{cbPort, cbBaudrate, cbEeprom, btnSelectEeprom, btnClose,
                                                            btnUpload, btnReadFromDevice})
        control->setEnabled(control == button);
    button->setFocus(Qt::OtherFocusReason);
    const int start = HexFieldValue(meAddress);
    pbUploading->setRange(start, start + HexFieldValue(meSize));
    ShowProgress(0);
    button->setText(CancelCaption);
    Link->ComPort->Port = cbPort->currentText();
    Link->ComPort->BaudRate = static_cast<TBaudRate>(cbBaudrate->currentData().toInt());
    FSettingsNotSaved.clear();
    try {
        WriteSettingsFile();
    } catch (const std::exception& e) {
        // A preference that cannot be kept must not cost the work; the outcome says it was not kept.
        FSettingsNotSaved = MessageOf(e);
    }
    Link->ComPort->SetConnected(true);
}

void TfrmMain::EndOperation()
{
    Link->ComPort->SetConnected(false);
    btnUpload->setText(WriteCaption);
    Tag(btnUpload) = 0;
    btnReadFromDevice->setText(ReadCaption);
    Tag(btnReadFromDevice) = 0;
    // After a cancel the operation still unwinds (until its next request fails): nothing may start
    // another one on the same link, or replace Image under it, before it has returned.
    for (QWidget* control : std::initializer_list<QWidget*>{btnUpload, btnReadFromDevice, btnSelectEeprom})
        control->setEnabled(!FOperationRunning);
    for (QWidget* control : std::initializer_list<QWidget*>{cbPort, cbBaudrate, cbEeprom, btnClose})
        control->setEnabled(true);
    FRefusalShown = false;
    QString status = ErrorText(LastResult);
    // The reason is the message's last line: the port's store puts its own words in front of it.
    if (!FSettingsNotSaved.isEmpty())
        status += QStringLiteral("; настройки не сохранены: ")
            + FSettingsNotSaved.trimmed().section(QRegularExpression(QStringLiteral("\r?\n")), -1);
    ShowStatus(status);
}

void TfrmMain::btnUploadClick(QPushButton* sender)
{
    if (Tag(sender) != 0) {
        LastResult = ResultCancelled;
        FCancelled = true;
        // The exchange waiting under this handler ends as soon as it returns, and sends nothing more.
        Link->Cancel();
        EndOperation();
        return;
    }
    if (FOperationRunning)
        return;

    const bool write = sender == btnUpload;
    bool chosen = true;
    ShowRefusal([&] {
        // What is still to be chosen is said before a file or the device is asked anything.
        RefuseMissingChoices();
        // The job loads the image again and checks its range against the device.
        if (write) {
            PrepareWindowJob(TCliCommand::Write);
            return;
        }
        // No file is chosen for a range the device cannot give.
        CheckDeviceRange(HexFieldValue(meAddress), HexFieldValue(meSize));
        // The target is the read's own: the image field keeps the image, which a write takes.
        const std::optional<QString> target = SelectTargetFile(cbEeprom->currentText());
        if (!target) {
            chosen = false;
            return;
        }
        FReadTarget = *target;
        if (FReadTarget.isEmpty())
            throw EZelkError(QStringLiteral("Не указан файл для записи EEPROM"));
        PrepareWindowJob(TCliCommand::Read);
    });
    if (!chosen)
        return;

    Tag(sender) = 1;
    LastResult = ResultUnknownError;
    FOperationRunning = true;
    try {
        RunOperation(sender);
    } catch (...) {
        FinishOperation();
        if (!FCloseAsked)
            throw;
        // The window was closed during the operation: the failure its cancel caused is no news to
        // the user, but a write left unfinished is. A read saves nothing.
        if (write)
            throw EZelkError(UnfinishedWriteText());
        return;
    }
    FinishOperation();
    if (!write)
        SaveImageFile(FReadTarget);
    else if (!FWriteOutcome.Records.empty())
        ShowMessage(RecordActionLines(FWriteOutcome));
}

void TfrmMain::PrepareWindowJob(TCliCommand command)
{
    TJobOptions& o = FJobOptions;
    o = {};
    o.Command = command;
    o.Port = cbPort->currentText();
    o.Baud = static_cast<TBaudRate>(cbBaudrate->currentData().toInt());
    o.Address = HexFieldValue(meAddress);
    o.Size = HexFieldValue(meSize);
    o.File = command == TCliCommand::Read ? FReadTarget : cbEeprom->currentText();
    o.Format = ImageFormatOfName(o.File);
    o.Guard = FGuard;
    o.LogFile.clear();
    if (!FFiles)
        FFiles = std::make_unique<TWindowFiles>(*this);
    FPrepared = PrepareJob(o, *FFiles);
}

void TfrmMain::LogOperationLine(const QString& text)
{
    // The log's failures are the link's to tell, at its own lines; the operation's start and
    // outcome are no reason to stop or hold up the work.
    try {
        Link->LogLine(text.toUtf8());
    } catch (const EZelkError&) {
    }
}

void TfrmMain::RunOperation(QPushButton* sender)
{
    FWriteOutcome = {};
    BeginOperation(sender);
    TWindowJobView view(*this);
    TDeviceJob job(FJobOptions, FPrepared, view, *Link, LastResult);
    // What a write does to the device is known while it runs, for the question on closing, and
    // stays known once it has ended, however it ended.
    FLiveOutcome = &job.Programmer.WriteOutcome;
    const auto keepOutcome = qScopeGuard([&] {
        FWriteOutcome = job.Programmer.WriteOutcome;
        FLiveOutcome = nullptr;
    });
    const bool write = sender == btnUpload;
    const int end = FPrepared.Ranges.empty() ? FPrepared.Start : FPrepared.Ranges.back().To;
    LogOperationLine(QStringLiteral("%1 0x%2..0x%3 (%4 байт), файл %5")
                      .arg(write ? QStringLiteral("Запись") : QStringLiteral("Чтение"), HexFieldDigits(FPrepared.Start),
                           HexFieldDigits(std::max(FPrepared.Start, end - 1)))
                      .arg(FPrepared.Size)
                      .arg(QDir::toNativeSeparators(FJobOptions.File)));
    const TJobReport report = job.Run();
    LogOperationLine(QStringLiteral("Итог: ") + ErrorText(LastResult)
                     + (report.Message.isEmpty() ? QString() : QStringLiteral(": ") + StatusLine(report.Message)));
    if (!write) {
        Image = job.Image;
        if (job.Failure)
            std::rethrow_exception(job.Failure);
        return;
    }
    if (!job.Failure)
        return;
    try {
        std::rethrow_exception(job.Failure);
    } catch (const std::exception& e) {
        // What the device holds now is neither the old contents nor the image there: the user
        // must know which range to write again, and where the contents of a sector left erased
        // for a piece of it are kept.
        const TWriteOutcome& outcome = job.Programmer.WriteOutcome;
        if (!outcome.HasChanged() && outcome.Records.empty())
            throw;
        QString text = MessageOf(e);
        if (!outcome.Records.empty())
            text += QStringLiteral("\r\n") + RecordActionLines(outcome);
        if (outcome.HasChanged())
            text += QStringLiteral("\r\n") + LeftChangedLines(outcome);
        throw EZelkError(text);
    }
}

void TfrmMain::FinishOperation()
{
    FOperationRunning = false;
    // A question about stopping what has ended has no answer left to give.
    if (FCloseQuestion)
        FCloseQuestion->close();
    // The request after a cancel starts by clearing the result code; the outcome stays the cancel.
    if (std::exchange(FCancelled, false))
        LastResult = ResultCancelled;
    EndOperation();
}

QString TfrmMain::UnfinishedWriteText() const
{
    QString text = QStringLiteral("Запись прервана: окно закрыто до окончания записи");
    if (FWriteOutcome.HasChanged())
        text += QStringLiteral("\r\n") + LeftChangedLines(FWriteOutcome);
    return text;
}

QString TfrmMain::CloseQuestionText() const
{
    const QString left = FLiveOutcome && FLiveOutcome->HasChanged()
        ? LeftChangedLine(*FLiveOutcome)
        : QStringLiteral("Память устройства пока не изменена");
    return QStringLiteral("Идёт запись в EEPROM. Если прервать её сейчас:\r\n%1\r\nУстройство не будет перезапущено.\r\n"
                          "Прервать запись и закрыть окно?")
        .arg(left);
}

void TfrmMain::AskBeforeStoppingTheWrite()
{
    if (FCloseQuestion)
        return;
    auto* box = new QMessageBox(QMessageBox::Question, QApplication::applicationName(), CloseQuestionText(),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("CloseQuestion"));
    // Going on is the answer a slip of the hand gets: Return, Escape and the box's own close.
    QPushButton* goOn = box->addButton(QStringLiteral("Продолжить запись"), QMessageBox::RejectRole);
    QPushButton* stop = box->addButton(QStringLiteral("Прервать и закрыть"), QMessageBox::DestructiveRole);
    box->setDefaultButton(goOn);
    box->setEscapeButton(goOn);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The write goes on while the box is open, and the box follows what a stop would leave.
    connect(pbUploading, &QProgressBar::valueChanged, box, [this, box] { box->setText(CloseQuestionText()); });
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* answer) {
        if (answer == stop && Tag(btnUpload) != 0) {
            FCloseAsked = true;
            RunGuarded([this] { btnUploadClick(btnUpload); });
        }
    });
    FCloseQuestion = box;
    box->open();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (!FOperationRunning) {
        event->accept();
        return;
    }
    // The operation is cancelled and left to unwind; the window closes once it has returned
    // (CloseIfAsked, after the button's handler). A write stopped half-way leaves the device
    // half-written, so the user is asked first; a read cut short loses nothing.
    event->ignore();
    if (Tag(btnUpload) != 0) {
        AskBeforeStoppingTheWrite();
        return;
    }
    FCloseAsked = true;
    RunGuarded([this] {
        for (QPushButton* button : {btnUpload, btnReadFromDevice})
            if (Tag(button) != 0)
                btnUploadClick(button);
    });
}

void TfrmMain::CloseIfAsked()
{
    if (FCloseAsked && !FOperationRunning) {
        FCloseAsked = false;
        close();
    }
}
