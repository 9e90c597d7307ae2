// The application's top level: the error box and the guard every handler runs in.
#include "TopLevel.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The last character is compared with the full stop (0x2E). Letters, digits and "/" (0x2F) sort
// after it and get one; "-" (0x2D), "!" (0x21), a line feed and the full stop itself do not, and
// an empty text stays empty.
TEST(ErrorBoxTextTest, AppendsAFullStopAfterACharacterThatSortsAfterIt)
{
    const struct {
        const char* Message;
        const char* Shown;
    } rows[] = {
        {"Файл прошивки не существует", "Файл прошивки не существует."},
        {"Done.", "Done."},
        {"", ""},
        {"a-", "a-"},
        {"why!", "why!"},
        {"code 1", "code 1."},
        {"path/", "path/."},
        {"two lines\r\n", "two lines\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(row.Message)), QString::fromUtf8(row.Shown)) << row.Message;
}

TEST(ErrorBoxTest, IsModalWithErrorIconOkAndTheApplicationsName)
{
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    // ShowErrorBox blocks in the box's own event loop, so the checks are queued first and run from
    // inside that loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        modal = box->isModal();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        // Ends the box's loop, so that ShowErrorBox returns and the recorded values can be
        // compared.
        box->accept();
    });
    ShowErrorBox(nullptr, QStringLiteral("Неверный пароль инженера"));
    EXPECT_TRUE(modal);
    EXPECT_EQ(title, QStringLiteral("ZelkEeprom"));
    EXPECT_EQ(text, QStringLiteral("Неверный пароль инженера."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::Ok);
}

// With no dialog open the owner is the main window. While exec runs, the queued call asks again
// and gets the dialog, then rejects it to let exec return.
TEST(ErrorBoxOwnerTest, IsTheDialogThatIsOpenElseTheWindow)
{
    QMainWindow window;
    window.show();
    EXPECT_EQ(ErrorBoxOwner(), &window);
    QDialog dialog(&window);
    QWidget* owner = nullptr;
    QTimer::singleShot(0, &dialog, [&] {
        owner = ErrorBoxOwner();
        dialog.reject();
    });
    dialog.exec();
    EXPECT_EQ(owner, &dialog) << "a box over a dialog that is open must be the dialog's";
}

// Collects what the guard reports in Shown instead of opening a box, which would block the test
// until someone closed it.
class GuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetExceptionSink([this](const QString& message) { Shown << message; });
    }
    // The sink captures this, so it is taken out before the fixture is destroyed.
    void TearDown() override { SetExceptionSink({}); }
    QStringList Shown;
};

TEST_F(GuardTest, ShowsWhatLeavesAHandlerAndGoesOn)
{
    QPushButton button;
    int runs = 0;
    // The handler takes no argument although clicked carries a bool. The exception must be caught
    // inside the slot: Qt does not support exceptions passing through a signal's emission. Two
    // clicks give two runs and two messages, so the connection survives the first throw.
    QObject::connect(&button, &QPushButton::clicked, Guarded([&] {
        ++runs;
        throw EZelkError(QStringLiteral("Ошибка #25"));
    }));
    button.click();
    button.click();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Shown, QStringList({QStringLiteral("Ошибка #25"), QStringLiteral("Ошибка #25")}));
}

TEST_F(GuardTest, PassesTheSignalsArgumentsWhenTheHandlerTakesThem)
{
    QPushButton button;
    button.setCheckable(true);
    bool seen = false;
    // The button starts unchecked, so one click emits toggled(true); seen can turn true only if
    // that argument reaches the handler.
    QObject::connect(&button, &QPushButton::toggled, Guarded([&](bool checked) { seen = checked; }));
    button.click();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(Shown.isEmpty());
}

TEST_F(GuardTest, ForeignExceptionsAreShownToo)
{
    RunGuarded([] { throw std::runtime_error("disk gone"); });
    // An int carries no text, unlike a std::exception with its what(), so a fixed message stands
    // in for it.
    RunGuarded([] { throw 42; });
    EXPECT_EQ(Shown, QStringList({QStringLiteral("disk gone"), QStringLiteral("Unknown exception")}));
}

} // namespace
