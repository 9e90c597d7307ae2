// Pastes into the address field: an address copied from a listing or a terminal is taken as the
// address it names, or refused with the field left as it was; never turned into another one.
#include "FieldRules.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

class PasteTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        FSavedClipboard = QApplication::clipboard()->text();
    }

    void TearDown() override
    {
        QApplication::clipboard()->setText(FSavedClipboard);
        WindowFixture::TearDown();
    }

    // The address field entered by Tab, as the user reaches it, holding start.
    QLineEdit* EnterAddress(const QString& start)
    {
        QLineEdit* field = Window->meAddress;
        field->setText(start);
        Window->btnSelectEeprom->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), field);
        return field;
    }

    static void Leave() { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab); }

    // Keys as the system delivers them: to the window that has the focus.
    static void Type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(QGuiApplication::focusWindow(), c.toLatin1());
    }

    static void PressPaste() { QTest::keySequence(QGuiApplication::focusWindow(), QKeySequence(QKeySequence::Paste)); }

private:
    QString FSavedClipboard;
};

} // namespace

TEST_F(PasteTest, PastedAddressIsTakenWholeOrRefused)
{
    const struct {
        const char* Pasted;
        const char* Shown; // after leaving the field; the start text when refused
        bool Taken;
    } rows[] = {
        {"0x012345", "012345", true},
        {"0X00abcd", "00ABCD", true},
        {"0x1000", "001000", true},   // a short address is the number it names
        {" 0x1234\n", "001234", true}, // as copied from a terminal
        {"FFFFFF", "FFFFFF", true},
        {"12", "000012", true},
        {"0x00001000", "001000", true}, // as a 32-bit listing prints it: the zeros name no digit
        {"000000000012", "000012", true},
        {"0x00000000", "000000", true},
        {"0x1234567", "ABCDEF", false}, // seven digits
        {"0x01234567", "ABCDEF", false}, // seven after the zeros: past the device's addresses
        {"0x12g4", "ABCDEF", false},
        {"0x", "ABCDEF", false},
        {"1000h", "ABCDEF", false},
        {"-0x10", "ABCDEF", false},
        {"0x 12", "ABCDEF", false},
        {"", "ABCDEF", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Pasted);
        QLineEdit* field = EnterAddress(QStringLiteral("ABCDEF"));
        QApplication::clipboard()->setText(QString::fromLatin1(row.Pasted));
        PressPaste();
        EXPECT_EQ(HexFieldText(field), QLatin1String(row.Shown));
        Leave();
        EXPECT_EQ(HexFieldText(field), QLatin1String(row.Shown));
        EXPECT_EQ(HexFieldValue(field), QString::fromLatin1(row.Shown).toInt(nullptr, 16));
    }
}

TEST_F(PasteTest, EveryWayToPasteFollowsTheRule)
{
    QLineEdit* field = EnterAddress(QStringLiteral("000000"));
    // Shift+Insert, the other paste key.
    QApplication::clipboard()->setText(QStringLiteral("0x012345"));
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(HexFieldText(field), QStringLiteral("012345"));
    // Undo gives the field back as it was before the paste.
    QTest::keySequence(QGuiApplication::focusWindow(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(HexFieldText(field), QStringLiteral("000000"));

    // The context menu's Paste.
    const struct {
        const char* Pasted;
        const char* Shown;
    } rows[] = {{"0x00C0DE", "00C0DE"}, {"0x0C0DE00", "C0DE00"}, {"0x1C0DE00", "111111"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Pasted);
        field->setText(QStringLiteral("111111"));
        // At the start, where the line edit's own paste would put the text over the digits.
        field->setCursorPosition(0);
        QApplication::clipboard()->setText(QString::fromLatin1(row.Pasted));
        QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(2, 2), field->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(field, &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no context menu";
        QAction* paste = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().startsWith(QLineEdit::tr("&Paste")))
                paste = action;
        ASSERT_NE(paste, nullptr);
        paste->trigger();
        menu->close();
        EXPECT_EQ(HexFieldText(field), QLatin1String(row.Shown));
    }
    EXPECT_FALSE(field->acceptDrops()) << "a dropped text would pass by the rule";
}

TEST_F(PasteTest, TypedZeroXIsDroppedWhileTypingKeepsTheMask)
{
    const struct {
        const char* Typed;
        const char* Shown;
    } rows[] = {
        {"0x012345", "012345"},
        {"0X1234", "123400"}, // typing fills from the left, as always
        {"10x2", "10X200"},   // an x after the first position is a position, counting as 0
        {"x12", "X12000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Typed);
        QLineEdit* field = EnterAddress(QStringLiteral("000000"));
        field->setCursorPosition(0);
        Type(QString::fromLatin1(row.Typed));
        EXPECT_EQ(HexFieldText(field), QLatin1String(row.Shown));
    }
}
