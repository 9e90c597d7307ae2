#pragma once
// The programmer window: the port and baud-rate lists, the image file, address, size and password
// fields, the two action buttons and the status bar that shows either the progress of the running
// operation or the outcome of the last one.
#include "DeviceJob.h"
#include "ImageRegions.h"
#include "ZelkProgrammer.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;
class TPasswordVault;

// The full path of the settings file; set while the window is created.
extern QString IniFileName;

class TfrmMain : public QMainWindow {
public:
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The action buttons' captions: their own, and the one of the button whose operation runs.
    static inline const QString WriteCaption = QStringLiteral("Write to device");
    static inline const QString ReadCaption = QStringLiteral("Read from device");
    static inline const QString CancelCaption = QStringLiteral("Cancel");

    QFrame* Bevel1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label5;
    QLabel* Label4;
    QLabel* Label18;
    QComboBox* cbPort;
    QComboBox* cbBaudrate;
    QComboBox* cbEeprom;
    QPushButton* btnSelectEeprom;
    QLineEdit* meAddress;
    QLineEdit* meSize;
    QLineEdit* edPassword;
    QPushButton* btnUpload;
    QPushButton* btnReadFromDevice;
    QPushButton* btnClose;
    QStatusBar* StatusBar1;
    QProgressBar* pbUploading;
    QLabel* lblStatus;
    QSpinBox* seSizeOld;
    QFileDialog* dlgSelectEeprom;
    QFileDialog* dlgSelectTargetFile;

    QByteArray Image;
    // The regions of an image file that carries its addresses, Image[0] at the first one's
    // address; empty for a raw image.
    TImageRegions ImageRegions;
    int LastResult = ResultSuccess;
    TZelk* Link = nullptr;

    // The choices and messages the window asks of the user. They show dlgSelectEeprom,
    // dlgSelectTargetFile and a modal box; tests answer in their place. A cancelled dialog gives
    // no file name.
    std::function<std::optional<QString>()> SelectImageFile;
    std::function<std::optional<QString>(const QString& offered)> SelectTargetFile;
    std::function<void(const QString& text)> ShowMessage;

    void FormCreate();
    void FillLists();
    // Lists the serial ports again, the selected one staying selected while it is present.
    void FillPortList();
    void ShowProgress(int value);
    void ShowStatus(const QString& text);
    void BeginOperation(QPushButton* button);
    void EndOperation();
    void btnUploadClick(QPushButton* sender);
    void btnCloseClick();
    void btnSelectEepromClick();
    void meAddressExit(QLineEdit* sender);
    void edPasswordChange();
    void edPasswordExit();
    void LoadImageFile(bool checkSize);
    void SaveImageFile(const QString& fileName);
    // Loads the name typed into the image field; confirmed: by Return, else by leaving the field.
    void cbEepromExit(bool confirmed);
    void ReadSettingsFile();
    void WriteSettingsFile();

    // The progress bar's position, held within its range; the status arrangement stays.
    void SetProgressPosition(int value);
    // The button's Tag: 1 while its operation runs, else 0.
    int& Tag(const QPushButton* button);
    // From the start of an operation until it has returned, also while a cancelled one unwinds.
    bool OperationRunning() const { return FOperationRunning; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateDialogs();
    void ConnectHandlers();
    void SetTabOrder();
    void PlaceSelectButton();
    // The job of the pressed button from the fields: its image loaded (a write) and its range
    // checked against the device, before the port opens.
    void PrepareWindowJob(TCliCommand command);
    void RunOperation(QPushButton* sender);
    // A line of the operation's own in the traffic log: what it does, and how it ended.
    void LogOperationLine(const QString& text);
    void FinishOperation();
    void CloseIfAsked();
    // After an action and any box it showed, the keyboard is back on the control it started from.
    void ReturnFocus(QWidget* origin);
    void LoadTypedImage(bool confirmed);
    // The message of a write that the closing of the window cut short.
    QString UnfinishedWriteText() const;
    // What a stop of the running write would leave on the device, and whether to stop it.
    QString CloseQuestionText() const;
    // The question on closing the window during a write; the write goes on while it is open.
    void AskBeforeStoppingTheWrite();
    // A write or read needs a port and a baud rate; what is missing is said, in the user's words.
    void RefuseMissingChoices() const;
    // Runs the step; its failure, on its way to the box, also takes the status bar's line.
    void ShowRefusal(const std::function<void()>& step);
    TPasswordVault& Vault();

    std::unique_ptr<IJobFiles> FFiles;
    TJobOptions FJobOptions;   // of the operation that runs, or ran last
    TPreparedJob FPrepared;
    std::unique_ptr<TPasswordVault> FVault;
    TWriteOutcome FWriteOutcome; // of the last write
    const TWriteOutcome* FLiveOutcome = nullptr; // of the write that runs
    QPointer<QMessageBox> FCloseQuestion;
    QString FSettingsNotSaved; // why the settings were not saved when the operation started
    QString FReadTarget;       // the file the running or last read saves to
    bool FRefusalShown = false; // the status bar shows a refusal, not an operation's outcome
    int FUploadTag = 0;
    int FReadTag = 0;
    bool FOperationRunning = false;
    bool FCancelled = false;
    bool FCloseAsked = false;
    bool FGuard = false;  // the settings' Guard: writes take the CRCs of the memory outside their range
};
