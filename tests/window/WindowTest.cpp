// The window at start-up, its lists, its status bar and the busy state around a failed start.
#include "FactorySettings.h"
#include "FieldRules.h"
#include "WindowFixture.h"
#include "Zelk.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

namespace {

class WindowTest : public WindowFixture {};

// Nothing is written to the folder beforehand, so these are the values of a first start. Later
// tests build on them: size 200000, LastResult 0, no image and both Tags 0.
TEST_F(WindowTest, StartsWithTheControlsInTheirInitialStates)
{
    TfrmMain& w = OpenWindow();
    EXPECT_EQ(w.objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(w.windowTitle(), QStringLiteral("ZELK EEPROM Programmer 1.7"));
    const struct {
        QLabel* Label;
        const char* Text;
    } labels[] = {{w.Label1, "Port"}, {w.Label2, "Baudrate"}, {w.Label3, "Image"},
                  {w.Label5, "Address"}, {w.Label4, "Size"}, {w.Label18, "Password"}};
    for (const auto& row : labels)
        EXPECT_EQ(row.Label->text(), QLatin1String(row.Text));

    EXPECT_FALSE(w.cbPort->isEditable());
    EXPECT_FALSE(w.cbBaudrate->isEditable());
    EXPECT_TRUE(w.cbEeprom->isEditable());
    EXPECT_EQ(w.cbEeprom->count(), 0);
    EXPECT_EQ(w.cbEeprom->completer(), nullptr);
    EXPECT_EQ(w.cbEeprom->currentText(), QString());
    EXPECT_EQ(w.btnSelectEeprom->text(), QStringLiteral("..."));
    EXPECT_EQ(HexFieldText(w.meAddress), QStringLiteral("000000"));
    EXPECT_EQ(HexFieldText(w.meSize), QStringLiteral("200000"));
    EXPECT_EQ(w.edPassword->text(), FactoryPassword()) << "the first start offers the factory password";
    EXPECT_EQ(w.btnUpload->text(), QStringLiteral("Write to device"));
    // Writing needs an image and none is loaded yet; reading needs none, so its button is enabled
    // from the start.
    EXPECT_FALSE(w.btnUpload->isEnabled());
    EXPECT_EQ(w.btnReadFromDevice->text(), QStringLiteral("Read from device"));
    EXPECT_TRUE(w.btnReadFromDevice->isEnabled());
    EXPECT_EQ(w.btnClose->text(), QStringLiteral("Close"));
    EXPECT_TRUE(w.btnClose->isHidden());
    EXPECT_TRUE(w.seSizeOld->isHidden());
    EXPECT_EQ(w.seSizeOld->minimum(), 1);
    EXPECT_EQ(w.seSizeOld->maximum(), 2097152);
    // 2097152 is 0x200000, the same size that the hexadecimal field shows.
    EXPECT_EQ(w.seSizeOld->value(), 2097152);
    EXPECT_EQ(w.Bevel1->frameShape(), QFrame::HLine);
    EXPECT_TRUE(w.Image.isEmpty());
    EXPECT_EQ(w.LastResult, 0);
    ASSERT_NE(w.Link, nullptr);
    EXPECT_EQ(w.Link->parent(), &w);
    EXPECT_EQ(w.Link->LogFileName, QStringLiteral("ZelkEeprom.log"));
    EXPECT_FALSE(w.Link->ComPort->Connected());
    // The settings path is absolute and lies in the fixture's folder, so a test does not touch the
    // user's own settings.
    EXPECT_EQ(IniFileName, IniPath());
    EXPECT_EQ(w.Tag(w.btnUpload), 0);
    EXPECT_EQ(w.Tag(w.btnReadFromDevice), 0);
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(WindowTest, StatusBarIsBlankAfterStartAndShowsOneOfItsTwoPartsAtATime)
{
    TfrmMain& w = OpenWindow();
    // isVisible is false for every child of a window that is not shown, so without this the checks
    // for a blank bar would prove nothing.
    w.show();
    EXPECT_EQ(w.lblStatus->parentWidget(), w.StatusBar1);
    EXPECT_EQ(w.pbUploading->parentWidget(), w.StatusBar1);
    EXPECT_FALSE(w.lblStatus->isVisible());
    EXPECT_FALSE(w.pbUploading->isVisible());
    // The bar already holds 50 of 100 while hidden; 70 below therefore has to come from
    // ShowProgress.
    EXPECT_EQ(w.pbUploading->value(), 50);
    EXPECT_EQ(w.pbUploading->maximum(), 100);

    w.ShowProgress(70);
    EXPECT_TRUE(w.pbUploading->isVisible());
    EXPECT_FALSE(w.lblStatus->isVisible());
    EXPECT_EQ(w.pbUploading->value(), 70);
    w.ShowStatus(QStringLiteral("Операция выполнена успешно"));
    EXPECT_TRUE(w.lblStatus->isVisible());
    EXPECT_FALSE(w.pbUploading->isVisible());
    EXPECT_EQ(w.lblStatus->text(), QStringLiteral("Операция выполнена успешно"));
}

TEST_F(WindowTest, TabOrderFollowsTheForm)
{
    TfrmMain& w = OpenWindow();
    // The progress bar has its place between btnUpload and btnClose but, like every control that takes
    // no focus, no stop of its own: the chain holds the others in the form's order.
    EXPECT_EQ(w.pbUploading->focusPolicy(), Qt::NoFocus);
    const QList<QWidget*> expected = {w.cbPort, w.cbBaudrate, w.cbEeprom, w.btnSelectEeprom, w.meAddress, w.meSize,
                                      w.edPassword, w.btnUpload, w.btnClose, w.btnReadFromDevice, w.seSizeOld};
    QList<QWidget*> chain;
    QWidget* widget = w.cbPort;
    // The focus chain is a ring, so the walk starts at cbPort and ends on meeting it again; the
    // test comes last because the first widget is cbPort itself. Should the ring repeat the
    // expected controls without passing cbPort, the size limit stops it at twelve entries, one
    // more than expected, and the comparison fails.
    do {
        // The chain also holds widgets that are no stop of their own, such as labels and the
        // progress bar, so only the expected ones are collected.
        if (expected.contains(widget))
            chain << widget;
        widget = widget->nextInFocusChain();
    } while (widget != w.cbPort && chain.size() <= expected.size());
    EXPECT_EQ(chain, expected);
}

// The Open dialog offers every format the image layer reads; a read saves raw bytes only.
TEST_F(WindowTest, FileDialogsOfferBinaryFilesWithTheirDefaultExtension)
{
    TfrmMain& w = OpenWindow();
    const QStringList filters = {QStringLiteral("Binary files (*.bin)"), QStringLiteral("All files (*)")};
    EXPECT_EQ(w.dlgSelectEeprom->nameFilters(),
              (QStringList{QStringLiteral("Binary files (*.bin)"), QStringLiteral("Intel HEX files (*.hex *.ihex *.ihx)"),
                           QStringLiteral("S-record files (*.srec *.s19 *.s28 *.s37 *.mot)"), QStringLiteral("All files (*)")}));
    EXPECT_EQ(w.dlgSelectTargetFile->nameFilters(), filters);
    EXPECT_EQ(w.dlgSelectEeprom->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(w.dlgSelectEeprom->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(w.dlgSelectTargetFile->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(w.dlgSelectTargetFile->testOption(QFileDialog::DontConfirmOverwrite));
    for (QFileDialog* dialog : {w.dlgSelectEeprom, w.dlgSelectTargetFile}) {
        EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("bin"));
        EXPECT_EQ(dialog->directory().absolutePath(), QDir::currentPath());
        EXPECT_TRUE(dialog->isSizeGripEnabled());
    }
}

TEST_F(WindowTest, ListsHoldThePortsAndTenBaudRatesWithoutASelection)
{
    const QString portB = FilePath(QStringLiteral("zelk-b"));
    const QString portA = FilePath(QStringLiteral("zelk-A"));
    WriteFileBytes(portA, "");
    WriteFileBytes(portB, "");
    // The variable names zelk-b before zelk-A, so finding them in sorted order shows that the list
    // does not just keep the order given. The variable is set before the window opens, since the
    // list is compared right after that.
    const TEnvironmentVariable extra("ZELK_EXTRA_PORTS", QFile::encodeName(portB + u':' + portA).constData());
    TfrmMain& w = OpenWindow();
    QStringList ports;
    for (int i = 0; i < w.cbPort->count(); ++i)
        ports << w.cbPort->itemText(i);
    EXPECT_TRUE(ports.contains(portA));
    EXPECT_TRUE(ports.contains(portB));
    QStringList sorted = ports;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(ports, sorted);
    // The port object already holds the first entry although the list shows no selection, as the
    // index of -1 below confirms. With an empty list, value(0) gives an empty string.
    EXPECT_EQ(w.Link->ComPort->Port, ports.value(0));

    ASSERT_EQ(w.cbBaudrate->count(), 10);
    const char* rates[] = {"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600", "115200"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(w.cbBaudrate->itemText(i), QLatin1String(rates[i]));
        // Each rate carries its row plus 4: "1200" in row 0 holds 4 and "115200" in row 9 holds
        // 13. Inserting or moving a rate would shift these numbers.
        EXPECT_EQ(w.cbBaudrate->itemData(i).toInt(), i + 4);
    }
    EXPECT_EQ(w.cbPort->currentIndex(), -1);
    EXPECT_EQ(w.cbBaudrate->currentIndex(), -1);
}

TEST_F(WindowTest, ResizingWidensTheListsAndThePasswordOnly)
{
    TfrmMain& w = OpenWindow();
    w.show();
    // The layout settles when the window is shown; widths taken earlier would not be a fair base
    // for the comparison.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWidget* stretching[] = {w.cbPort, w.cbBaudrate, w.cbEeprom, w.edPassword};
    QList<int> before;
    for (QWidget* control : stretching)
        before << control->width();
    const int addressWidth = w.meAddress->width();
    const QRect upload = w.btnUpload->geometry();
    const QRect read = w.btnReadFromDevice->geometry();
    w.resize(w.width() + 200, w.height());
    // Lets the pending layout work run before the new geometry is read.
    QApplication::processEvents();
    // The four controls stand in separate rows, so each gains the full 200 pixels instead of
    // sharing them.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(stretching[i]->width(), before[i] + 200) << stretching[i]->objectName().toStdString();
    EXPECT_EQ(w.meAddress->width(), addressWidth);
    // Only the "..." button follows the right edge.
    EXPECT_EQ(w.btnUpload->geometry(), upload);
    EXPECT_EQ(w.btnReadFromDevice->geometry(), read);
    // The two buttons stand side by side without overlapping.
    EXPECT_GT(read.left(), upload.right());
    const QRect combo = w.cbEeprom->geometry();
    const QRect button = w.btnSelectEeprom->geometry();
    // The "..." button lies inside the combo box's rectangle, starting within 40 pixels of its
    // right edge. Measured after the widening, this shows that it moved along with the edge.
    EXPECT_LE(button.right(), combo.right());
    EXPECT_GT(button.left(), combo.right() - 40);
    EXPECT_GE(button.top(), combo.top());
    EXPECT_LE(button.bottom(), combo.bottom());
}

TEST_F(WindowTest, SmallestWindowStillShowsSixCharactersOfEveryField)
{
    TfrmMain& w = OpenWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.resize(1, 1); // held at the least size its layout allows
    QApplication::processEvents();
    // Makes sure the window really shrank; at a generous width the checks below would pass without
    // proving anything.
    ASSERT_LT(w.width(), 415);
    // The room a line edit gives its text: the style's contents rectangle, less the two pixels it
    // keeps free on either side and the caret.
    auto room = [](const QLineEdit* field) {
        QStyleOptionFrame option;
        option.initFrom(field);
        // initFrom fills in only what is common to all widgets, such as the rectangle, font and
        // state, so the frame width is added by hand; the style needs it to work out the contents
        // rectangle.
        option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        return field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field).width() - 2 * 2 - 1;
    };
    // The password field draws this character in place of what is typed, so the room it needs is
    // six of these, whatever the password is.
    const QChar mask(w.style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, w.edPassword));
    EXPECT_GE(room(w.edPassword), w.edPassword->fontMetrics().horizontalAdvance(QString(6, mask)));
    for (QLineEdit* field : {w.meAddress, w.meSize})
        EXPECT_GE(room(field), field->fontMetrics().horizontalAdvance(QStringLiteral("DDDDDD")))
            << field->objectName().toStdString();
}

TEST_F(WindowTest, ReadWhoseDialogIsCancelledDoesNothing)
{
    ListNotAPort();
    TfrmMain& w = OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ChooseNotAPort());
    w.cbEeprom->setEditText(QStringLiteral("offered.bin"));
    w.btnReadFromDevice->click();
    EXPECT_EQ(OfferedTargets, QStringList{QStringLiteral("offered.bin")});
    EXPECT_TRUE(Errors.isEmpty());
    EXPECT_TRUE(w.lblStatus->isHidden());
    EXPECT_TRUE(w.pbUploading->isHidden());
    EXPECT_EQ(w.cbEeprom->currentText(), QStringLiteral("offered.bin"));
    EXPECT_EQ(w.Tag(w.btnReadFromDevice), 0);
    EXPECT_EQ(w.btnReadFromDevice->text(), QStringLiteral("Read from device"));
    EXPECT_FALSE(QFile::exists(IniPath()));
}

TEST_F(WindowTest, ReadWithoutATargetNameIsRefusedBeforeTheBusyState)
{
    TargetChoices.push_back(QString());
    ListNotAPort();
    TfrmMain& w = OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ChooseNotAPort());
    w.btnReadFromDevice->click();
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Не указан файл для записи EEPROM")});
    EXPECT_EQ(w.lblStatus->text(), Errors.value(0)) << "the refusal, and no outcome of an operation";
    EXPECT_TRUE(w.pbUploading->isHidden());
    EXPECT_EQ(w.LastResult, 0);
    EXPECT_FALSE(QFile::exists(IniPath()));
}

TEST_F(WindowTest, RangePastTheAddressSpaceIsRefusedBeforeTheBusyState)
{
    TargetChoices.push_back(FilePath(QStringLiteral("out.bin")));
    ListNotAPort();
    TfrmMain& w = OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ChooseNotAPort());
    w.meAddress->setText(QStringLiteral("F00000"));
    w.btnReadFromDevice->click();
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(OfferedTargets.isEmpty());
    EXPECT_EQ(w.lblStatus->text(), Errors.value(0));
    EXPECT_TRUE(w.pbUploading->isHidden());
    EXPECT_EQ(w.LastResult, 0);
    EXPECT_FALSE(QFile::exists(IniPath()));
}

} // namespace
