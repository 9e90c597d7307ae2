// The window by the keyboard alone, through its real file dialogs: every key goes where the
// system would deliver it (the window that has the focus), so a dialog or a completion list left
// behind catches the keys as it would for the user.
#include "FieldRules.h"
#include "SimWindowFixture.h"
#include "TopLevel.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

const QString Success = QStringLiteral("Операция выполнена успешно");

class KeyboardTest : public SimWindowFixture {
protected:
    void SetUp() override
    {
        SimWindowFixture::SetUp();
        RealDialogs = true;
    }

    // A key as the system delivers it: to the window that has the focus.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWindow* target = QGuiApplication::focusWindow();
        ASSERT_NE(target, nullptr) << "no window has the keyboard focus";
        QTest::keyClick(target, key, modifiers);
    }

    static void Type(const QString& text)
    {
        for (const QChar c : text) {
            QWindow* target = QGuiApplication::focusWindow();
            ASSERT_NE(target, nullptr) << "no window has the keyboard focus";
            QTest::keyClick(target, c.toLatin1());
        }
    }

    static void Tabs(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Tab));
    }

    // Runs answer inside the dialog once it is shown and has the keyboard, while the window waits for it.
    void WhenShown(QFileDialog* dialog, std::function<void()> answer)
    {
        QTimer::singleShot(0, dialog, [this, dialog, answer] {
            FDialogSeen = QTest::qWaitFor([dialog] { return dialog->isVisible() && dialog->isActiveWindow(); }, 5000);
            if (FDialogSeen)
                answer();
            else
                dialog->reject();
        });
    }

    // Types a file name into the dialog's name field and accepts it with Return, as a user does;
    // with listed, once the completion list shows the names that begin so.
    static void TypeNameAndReturn(QFileDialog* dialog, const QString& name, bool listed)
    {
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(field, nullptr) << "the dialog's name field has no focus";
        ASSERT_TRUE(dialog->isAncestorOf(field));
        ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_A, Qt::ControlModifier));
        ASSERT_NO_FATAL_FAILURE(Type(name));
        if (listed) {
            // The list appears once the dialog has read the folder.
            ASSERT_NE(field->completer(), nullptr);
            EXPECT_TRUE(QTest::qWaitFor([&] { return field->completer()->popup()->isVisible(); }, 5000))
                << "the completion list never showed";
        }
        ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Return));
    }

    // After a dialog: nothing of it on screen, the window has the keyboard, on the control that opened it.
    void ExpectBackOn(QWidget* opener)
    {
        EXPECT_TRUE(FDialogSeen);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "a completion list stays on screen";
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_TRUE(top == Window.get() || !top->isVisible()) << top->metaObject()->className() << " stays shown";
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == Window->windowHandle(); }, 5000));
        EXPECT_EQ(QApplication::focusWidget(), opener);
    }

    bool FDialogSeen = false;
};

} // namespace

TEST_F(KeyboardTest, FirstStartWriteAndReadByKeysThroughTheRealDialogs)
{
    ASSERT_NO_FATAL_FAILURE(PlugInDevice());
    const QByteArray image = PatternBytes(0x2000, 7);
    // A second name that begins alike, so the completion list shows while the name is typed.
    WriteFileBytes(FilePath(QStringLiteral("img10k.bin")), image);
    WriteFileBytes(FilePath(QStringLiteral("img10k.bin.old")), QByteArray(16, 'x'));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    ASSERT_EQ(QApplication::focusWidget(), Window->cbPort);

    // The port and the baud rate from their lists, by arrow keys.
    for (int i = 0; i < Window->cbPort->count() && Window->cbPort->currentText() != Device.PortPath(); ++i)
        ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Down));
    ASSERT_EQ(Window->cbPort->currentText(), Device.PortPath());
    ASSERT_NO_FATAL_FAILURE(Tabs(1));
    ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_End));
    ASSERT_EQ(Window->cbBaudrate->currentText(), QStringLiteral("115200"));

    // "..." by Tab and Return; the file by its typed name and Return while the completion list shows.
    ASSERT_NO_FATAL_FAILURE(Tabs(2));
    ASSERT_EQ(QApplication::focusWidget(), Window->btnSelectEeprom);
    WhenShown(Window->dlgSelectEeprom, [&] { TypeNameAndReturn(Window->dlgSelectEeprom, "img10k.bin", true); });
    ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Return));
    ASSERT_NO_FATAL_FAILURE(ExpectBackOn(Window->btnSelectEeprom));
    EXPECT_EQ(Window->cbEeprom->currentText(), FilePath(QStringLiteral("img10k.bin")));
    EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("002000"));
    EXPECT_TRUE(Window->btnUpload->isEnabled());

    // The keys reach the fields again: the address, then the write with the password the first start offers.
    ASSERT_NO_FATAL_FAILURE(Tabs(1));
    ASSERT_EQ(QApplication::focusWidget(), Window->meAddress);
    ASSERT_NO_FATAL_FAILURE(Type(QStringLiteral("001")));
    ASSERT_NO_FATAL_FAILURE(Tabs(3));
    ASSERT_EQ(QApplication::focusWidget(), Window->btnUpload);
    EXPECT_EQ(HexFieldText(Window->meAddress), QStringLiteral("001000"));
    ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Return));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    EXPECT_EQ(Window->lblStatus->text(), Success);
    EXPECT_EQ(Window->dlgSelectEeprom->findChild<QLineEdit*>()->text(), QStringLiteral("img10k.bin"))
        << "keys went into the closed dialog";

    // A read into a new file through the save dialog, its name typed (the default suffix added).
    ASSERT_NO_FATAL_FAILURE(Tabs(1));
    ASSERT_EQ(QApplication::focusWidget(), Window->btnReadFromDevice);
    WhenShown(Window->dlgSelectTargetFile, [&] { TypeNameAndReturn(Window->dlgSelectTargetFile, "img10k-back", false); });
    ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Return));
    ASSERT_NO_FATAL_FAILURE(ExpectBackOn(Window->btnReadFromDevice));
    EXPECT_EQ(Window->lblStatus->text(), Success);
    EXPECT_EQ(ReadFileBytes(FilePath(QStringLiteral("img10k-back.bin"))), image);

    // Back to "..." and the open dialog left with Escape: nothing changes, the focus comes back.
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Tab, Qt::ShiftModifier));
    ASSERT_EQ(QApplication::focusWidget(), Window->btnSelectEeprom);
    WhenShown(Window->dlgSelectEeprom, [&] { Press(Qt::Key_Escape); });
    ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Return));
    ASSERT_NO_FATAL_FAILURE(ExpectBackOn(Window->btnSelectEeprom));
    EXPECT_EQ(Window->cbEeprom->currentText(), FilePath(QStringLiteral("img10k.bin")));

    StopDevice();
    EXPECT_EQ(Memory().mid(0x1000, 0x2000), image);
    EXPECT_EQ(Memory().left(0x1000), QByteArray(0x1000, '\xFF'));
}

TEST_F(KeyboardTest, FailureAfterTheDialogIsShownInABoxOverTheWindowThatTakesTheKeys)
{
    // The program's own error boxes, not the test's record of them.
    InstallErrorBox();
    WriteFileBytes(FilePath(QStringLiteral("empty.bin")), QByteArray());
    OpenWindow();
    // Away from the middle of the screen, where a box without an owner would stand.
    Window->move(10, 10);
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    Window->btnSelectEeprom->setFocus(Qt::TabFocusReason);

    QWidget* owner = nullptr;
    QRect box;
    QString text;
    WhenShown(Window->dlgSelectEeprom, [&] {
        TypeNameAndReturn(Window->dlgSelectEeprom, "empty.bin", false);
        // The box of the failed load comes up once the dialog has closed.
        QTimer::singleShot(0, Window.get(), [&] {
            (void)QTest::qWaitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
            auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            owner = shown->parentWidget();
            box = shown->frameGeometry();
            text = shown->text();
            // OK by the keyboard, as the box has it.
            EXPECT_TRUE(QTest::qWaitFor([shown] { return QGuiApplication::focusWindow() == shown->windowHandle(); }, 5000));
            Press(Qt::Key_Return);
        });
    });
    ASSERT_NO_FATAL_FAILURE(Press(Qt::Key_Return));
    EXPECT_EQ(owner, Window.get());
    EXPECT_LE((box.center() - Window->frameGeometry().center()).manhattanLength(), 4)
        << "box centred at " << box.center().x() << "," << box.center().y();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Объем файла прошивки (0B)"))) << text.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the box did not take Return";
    ASSERT_NO_FATAL_FAILURE(ExpectBackOn(Window->btnSelectEeprom));
    SetExceptionSink({});
}
