// The window's file dialogs on the screen they are shown on: whole, whatever the screen's size and
// scale factor (the suite runs this at the scale factor 2 too), and the Open dialog where the
// current image is.
#include "SimWindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

namespace {

// Drives the dialogs from within. A zero-delay timer is queued before the key press that opens a
// dialog, since that press returns only once the dialog has closed. The callback then runs in the
// dialog's own event loop, where it waits for the window to be visible and active, measures it and
// dismisses it, so that control comes back to the test.
class DialogsTest : public SimWindowFixture {
protected:
    void SetUp() override
    {
        // The base runs first, so nothing in its setup can overwrite the flag set below.
        SimWindowFixture::SetUp();
        RealDialogs = true;
    }
};

// Every control of the dialog a user must reach lies inside the screen's free area.
void ExpectWholeOnScreen(QFileDialog* dialog)
{
    // The available area leaves out panels and docks, and the frame geometry counts the title bar
    // and borders, so a title bar pushed off the screen fails too.
    const QRect area = dialog->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(dialog->frameGeometry()))
        << "dialog " << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height() << " at "
        << dialog->frameGeometry().x() << "," << dialog->frameGeometry().y() << " on a screen of " << area.width() << "x"
        << area.height();
    const auto* buttons = dialog->findChild<QDialogButtonBox*>();
    // A fatal failure here returns from this helper only; the caller still goes on to close the
    // dialog.
    ASSERT_NE(buttons, nullptr);
    QList<QWidget*> reached{dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))};
    for (QAbstractButton* button : buttons->buttons())
        reached << button;
    for (QWidget* control : reached) {
        ASSERT_NE(control, nullptr);
        // A child's own geometry is relative to its parent, so its corner is mapped to global
        // coordinates before the comparison with the screen.
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
        EXPECT_TRUE(area.contains(onScreen)) << control->objectName().toStdString() << " lies off the screen";
    }
}

TEST_F(DialogsTest, OpenDialogStartsInTheImagesFolderAndFitsTheScreen)
{
    const QString elsewhere = FilePath(QStringLiteral("images/v2"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    WriteFileBytes(elsewhere + QStringLiteral("/board.bin"), PatternBytes(0x800));
    OpenWindow();
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    const QString started = QDir::currentPath();
    Window->btnSelectEeprom->setFocus(Qt::TabFocusReason);
    // The pass without an image must come first: the path typed in the second pass stays in the
    // field.
    for (const bool withImage : {false, true}) {
        SCOPED_TRACE(withImage ? "with an image in another folder" : "without an image");
        if (withImage)
            Window->cbEeprom->setEditText(elsewhere + QStringLiteral("/board.bin"));
        QString shownIn;
        bool seen = false;
        QTimer::singleShot(0, Window->dlgSelectEeprom, [&] {
            QFileDialog* dialog = Window->dlgSelectEeprom;
            seen = QTest::qWaitFor([dialog] { return dialog->isVisible() && dialog->isActiveWindow(); }, 5000);
            shownIn = dialog->directory().absolutePath();
            ExpectWholeOnScreen(dialog);
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
            // If Escape did not close the dialog, this does; left open, it would keep the key
            // press below from returning.
            if (dialog->isVisible())
                dialog->reject();
        });
        QTest::keyClick(Window->btnSelectEeprom, Qt::Key_Space);
        EXPECT_TRUE(seen);
        EXPECT_EQ(shownIn, withImage ? elsewhere : started);
    }
}

TEST_F(DialogsTest, SaveDialogFitsTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(StartDevice());
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    bool seen = false;
    QTimer::singleShot(0, Window->dlgSelectTargetFile, [&] {
        QFileDialog* dialog = Window->dlgSelectTargetFile;
        seen = QTest::qWaitFor([dialog] { return dialog->isVisible() && dialog->isActiveWindow(); }, 5000);
        ExpectWholeOnScreen(dialog);
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
        if (dialog->isVisible())
            dialog->reject();
    });
    Window->btnReadFromDevice->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Window->btnReadFromDevice, Qt::Key_Space);
    EXPECT_TRUE(seen);
    // Even a login counts as a request, so the file must be chosen before the device is first
    // addressed.
    EXPECT_TRUE(StopDevice().Log.Requests().empty()) << "a cancelled save dialog asked the device";
}

} // namespace
