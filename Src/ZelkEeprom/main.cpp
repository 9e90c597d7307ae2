#include "main.h"

#include "ComPort.h"
#include "DropDownList.h"
#include "FieldRules.h"
#include "HexPaste.h"
#include "ImageFormat.h"
#include "Protect.h"
#include "TopLevel.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

QString IniFileName;

namespace {
// A read saves the bytes as they came.
const QString TargetFilter = QStringLiteral("Binary files (*.bin);;All files (*)");

// The width at which the field shows text whole: its frame, its inner margins, the text and the
// caret after it.
int WidthToShow(const QLineEdit* field, const QString& text)
{
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QMargins margins = field->textMargins();
    constexpr int innerMargin = 2; // QLineEdit keeps this much space beside its text
    const QSize contents(field->fontMetrics().horizontalAdvance(text) + 1 + 2 * innerMargin + margins.left()
                             + margins.right(),
                         field->sizeHint().height());
    return field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, field).width();
}

// Return and Enter press a focused push button, as Space does.
bool IsPressKey(const QKeyEvent* key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

TfrmMain::TfrmMain(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("ZELK EEPROM Programmer 1.7"));
    CreateControls();
    CreateDialogs();
    ConnectHandlers();
    resize(415, 202);
    RunGuarded([this] { FormCreate(); });
    // After FormCreate has moved the progress bar into the status bar, which changes its place in the chain.
    SetTabOrder();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateControls()
{
    auto* client = new QWidget(this);
    setCentralWidget(client);
    auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    auto label = [&](const char* name, const char* text) {
        return named(new QLabel(QString::fromLatin1(text), client), name);
    };
    Label1 = label("Label1", "Port");
    Label2 = label("Label2", "Baudrate");
    Label3 = label("Label3", "Image");
    Label5 = label("Label5", "Address");
    Label4 = label("Label4", "Size");
    Label18 = label("Label18", "Password");

    auto* ports = named(new TDropDownList(client), "cbPort");
    // A port plugged in after start can be chosen without starting again.
    ports->BeforePopup = Guarded([this] { FillPortList(); });
    cbPort = ports;
    cbBaudrate = named(new TDropDownList(client), "cbBaudrate");
    cbEeprom = named(new TDropDownList(client), "cbEeprom");
    cbEeprom->setEditable(true);
    cbEeprom->setCompleter(nullptr);
    cbEeprom->setInsertPolicy(QComboBox::NoInsert);
    btnSelectEeprom = named(new QPushButton(QStringLiteral("..."), client), "btnSelectEeprom");

    meAddress = named(new QLineEdit(client), "meAddress");
    meSize = named(new QLineEdit(client), "meSize");
    for (QLineEdit* field : {meAddress, meSize}) {
        SetUpHexField(field);
        field->setFixedWidth(WidthToShow(field, QStringLiteral("DDDDDD")));
    }
    GuardHexPaste(meAddress);
    meSize->setReadOnly(true);
    QPalette windowColoured = meSize->palette();
    windowColoured.setColor(QPalette::Base, windowColoured.color(QPalette::Window));
    meSize->setPalette(windowColoured);
    edPassword = named(new QLineEdit(client), "edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    const QChar mask(edPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, edPassword));
    edPassword->setMinimumWidth(WidthToShow(edPassword, QString(6, mask)));

    btnUpload = named(new QPushButton(WriteCaption, client), "btnUpload");
    btnUpload->setEnabled(false);
    btnReadFromDevice = named(new QPushButton(ReadCaption, client), "btnReadFromDevice");
    btnClose = named(new QPushButton(QStringLiteral("Close"), client), "btnClose");
    btnClose->hide();
    seSizeOld = named(new QSpinBox(client), "seSizeOld");
    seSizeOld->setRange(1, 2097152);
    seSizeOld->setValue(2097152);
    seSizeOld->hide();

    Bevel1 = named(new QFrame(client), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    // The settings area above the bevel: the three lists stretch over the whole row, the
    // password field takes what the address and size fields leave. Below the bevel the action buttons
    // stand under the address and under the password label, and keep these places when the window widens.
    auto* grid = new QGridLayout(client);
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(cbPort, 0, 1, 1, 5);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(cbBaudrate, 1, 1, 1, 5);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(cbEeprom, 2, 1, 1, 5);
    grid->addWidget(Label5, 3, 0);
    grid->addWidget(meAddress, 3, 1);
    grid->addWidget(Label4, 3, 2);
    grid->addWidget(meSize, 3, 3);
    grid->addWidget(Label18, 3, 4);
    grid->addWidget(edPassword, 3, 5);
    grid->setColumnStretch(5, 1);
    grid->addWidget(Bevel1, 4, 0, 1, 6);
    grid->addWidget(btnUpload, 5, 1, 1, 3, Qt::AlignLeft);
    grid->addWidget(btnReadFromDevice, 5, 4, 1, 2, Qt::AlignLeft);
    grid->setRowStretch(6, 1);

    // The "..." button lies over the drop-down arrow of the image field.
    btnSelectEeprom->raise();
    cbEeprom->installEventFilter(this);

    StatusBar1 = named(statusBar(), "StatusBar1");
    pbUploading = named(new QProgressBar(this), "pbUploading");
    pbUploading->setTextVisible(false);
    pbUploading->hide();
    lblStatus = named(new QLabel(QStringLiteral("OK"), this), "lblStatus");
    lblStatus->hide();
}

void TfrmMain::SetTabOrder()
{
    // Qt leaves pbUploading, which takes no focus, out of the chain; Tab skips it either way.
    QWidget* order[] = {cbPort, cbBaudrate, cbEeprom, btnSelectEeprom, meAddress, meSize, edPassword,
                        btnUpload, pbUploading, btnClose, btnReadFromDevice, seSizeOld};
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TfrmMain::CreateDialogs()
{
    dlgSelectEeprom = new QFileDialog(this);
    dlgSelectEeprom->setObjectName(QStringLiteral("dlgSelectEeprom"));
    dlgSelectEeprom->setAcceptMode(QFileDialog::AcceptOpen);
    dlgSelectEeprom->setFileMode(QFileDialog::ExistingFile);
    dlgSelectTargetFile = new QFileDialog(this);
    dlgSelectTargetFile->setObjectName(QStringLiteral("dlgSelectTargetFile"));
    dlgSelectTargetFile->setAcceptMode(QFileDialog::AcceptSave);
    dlgSelectTargetFile->setFileMode(QFileDialog::AnyFile);
    dlgSelectTargetFile->setOption(QFileDialog::DontConfirmOverwrite, false);
    for (QFileDialog* dialog : {dlgSelectEeprom, dlgSelectTargetFile}) {
        dialog->setDefaultSuffix(QStringLiteral("bin"));
        dialog->setNameFilter(dialog == dlgSelectEeprom ? ImageFileFilters() : TargetFilter);
        dialog->setDirectory(QDir::currentPath());
        dialog->setSizeGripEnabled(true);
        FitToScreen(*dialog);
    }

    auto choose = [](QFileDialog* dialog) -> std::optional<QString> {
        if (RunModal(*dialog) != QDialog::Accepted)
            return std::nullopt;
        return dialog->selectedFiles().value(0);
    };
    SelectImageFile = [this, choose] { return choose(dlgSelectEeprom); };
    SelectTargetFile = [this, choose](const QString& offered) {
        dlgSelectTargetFile->selectFile(offered);
        return choose(dlgSelectTargetFile);
    };
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, this);
        RunModal(box);
    };
}

void TfrmMain::ConnectHandlers()
{
    for (QPushButton* button : {btnUpload, btnReadFromDevice})
        connect(button, &QPushButton::clicked, this, [this, button] {
            RunGuarded([&] { btnUploadClick(button); });
            CloseIfAsked();
            ReturnFocus(button);
        });
    connect(btnSelectEeprom, &QPushButton::clicked, this, [this] {
        RunGuarded([this] { btnSelectEepromClick(); });
        ReturnFocus(btnSelectEeprom);
    });
    connect(btnClose, &QPushButton::clicked, this, Guarded([this] { btnCloseClick(); }));
    connect(edPassword, &QLineEdit::textChanged, this, Guarded([this] { edPasswordChange(); }));
    connect(cbEeprom->lineEdit(), &QLineEdit::returnPressed, this, [this] { LoadTypedImage(true); });
    for (QPushButton* button : {btnUpload, btnReadFromDevice, btnSelectEeprom, btnClose})
        button->installEventFilter(this);
    for (QLineEdit* field : {meAddress, meSize, edPassword})
        field->installEventFilter(this);
}

void TfrmMain::FormCreate()
{
    edPassword->setMaxLength(6);
    StatusBar1->addWidget(lblStatus, 1);
    StatusBar1->addWidget(pbUploading, 1);
    pbUploading->setValue(50);
    pbUploading->setMaximum(100);
    meSize->setText(HexFieldDigits(0x200000));
    Link = new TZelk(this);
    Link->EventPassMs = 0;
    Link->LogFileName = QStringLiteral("ZelkEeprom.log");
    FillLists();
    IniFileName = QDir::currentPath() + u'/' + QStringLiteral("ZelkEeprom.ini");
    ReadSettingsFile();
}

void TfrmMain::FillLists()
{
    FillPortList();
    cbBaudrate->clear();
    for (int rate = br1200; rate <= br115200; ++rate)
        cbBaudrate->addItem(QString::fromLatin1(BaudRateNames[rate]), rate);
    // A list box selects its first item when it is filled; this one starts without a selection.
    cbBaudrate->setCurrentIndex(-1);
    if (cbPort->count() > 0)
        Link->ComPort->Port = cbPort->itemText(0);
}

void TfrmMain::FillPortList()
{
    // The selected port stays selected; one that has gone leaves the list without a selection, as a
    // stored port that is not present does at start.
    const QString selected = cbPort->currentText();
    QStringList ports;
    EnumComPorts(ports);
    cbPort->clear();
    cbPort->addItems(ports);
    cbPort->setCurrentIndex(selected.isEmpty() ? -1 : cbPort->findText(selected));
}

void TfrmMain::ShowProgress(int value)
{
    SetProgressPosition(value);
    pbUploading->show();
    lblStatus->hide();
}

void TfrmMain::ShowStatus(const QString& text)
{
    lblStatus->setText(text);
    lblStatus->show();
    pbUploading->hide();
}

void TfrmMain::SetProgressPosition(int value)
{
    // A position outside the range stands at its nearer end.
    pbUploading->setValue(std::clamp(value, pbUploading->minimum(), pbUploading->maximum()));
}

void TfrmMain::btnCloseClick()
{
    close();
}

void TfrmMain::meAddressExit(QLineEdit* sender)
{
    sender->setText(NormalizeHex(HexFieldText(sender), 6));
}

void TfrmMain::edPasswordChange()
{
    KeepAllowedChars(edPassword, PasswordChars());
}

void TfrmMain::edPasswordExit()
{
    PadControlText(edPassword, 4);
}

void TfrmMain::ReturnFocus(QWidget* origin)
{
    // A cancel press runs inside the operation it cancels: the focus is settled when that returns.
    if (FOperationRunning || !isVisible())
        return;
    // A write refused for its image leaves its button disabled; the keys go to the image field,
    // never on to the next button, where a second Space would start another action.
    QWidget* target = origin->isEnabled() ? origin : cbEeprom;
    target->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::LoadTypedImage(bool confirmed)
{
    bool refused = false;
    RunGuarded([&] {
        try {
            cbEepromExit(confirmed);
        } catch (...) {
            refused = true;
            throw;
        }
    });
    // A name that did not load stays in the field, with the keys, to be mended.
    if (refused)
        ReturnFocus(cbEeprom);
}

int& TfrmMain::Tag(const QPushButton* button)
{
    return button == btnUpload ? FUploadTag : FReadTag;
}

TPasswordVault& TfrmMain::Vault()
{
    // Created on first use, so the key store is reached once per run and only when needed.
    if (!FVault)
        FVault = std::make_unique<TPasswordVault>();
    return *FVault;
}

void TfrmMain::PlaceSelectButton()
{
    QStyleOptionComboBox option;
    option.initFrom(cbEeprom);
    option.editable = true;
    const QRect arrow = cbEeprom->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxArrow, cbEeprom);
    btnSelectEeprom->setGeometry(QRect(cbEeprom->mapTo(centralWidget(), arrow.topLeft()), arrow.size()));
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == cbEeprom && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        PlaceSelectButton();
    } else if (event->type() == QEvent::KeyPress && IsPressKey(static_cast<QKeyEvent*>(event))
               && qobject_cast<QPushButton*>(watched)) {
        // A held key repeats: the repetition must not cancel the operation the first press started.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            static_cast<QPushButton*>(watched)->click();
        return true;
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving a field for another control of the window; switching to another window is no exit.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            if (watched == edPassword)
                RunGuarded([this] { edPasswordExit(); });
            else if (watched == cbEeprom) // the list keeps the focus and hands it to its line edit
                LoadTypedImage(false);
            else if (watched == meAddress || watched == meSize)
                RunGuarded([this, watched] { meAddressExit(static_cast<QLineEdit*>(watched)); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
