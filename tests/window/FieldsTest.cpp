// The input rules of the address, size and password fields.
#include "FieldRules.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

// Every character that is no hex digit turns into a 0 in its own position, letters become upper
// case, and zeros are appended on the right up to the width: "12G4" becomes "1204", then "120400".
// A text longer than the width is not cut, as "1234567" shows.
TEST(NormalizeHexTest, TurnsAFieldTextIntoExactlyItsDigits)
{
    const struct {
        const char* Text;
        int Width;
        const char* Expected;
    } rows[] = {
        {"", 6, "000000"},       {"12G4", 6, "120400"}, {"abc", 6, "ABC000"},   {"1 3", 6, "103000"},
        {"fFzZ", 6, "FF0000"},   {"0x12", 6, "001200"}, {"1234567", 6, "1234567"}, {"ab", 2, "AB"},
        {"\xd1\x91" "1", 6, "010000"},
    };
    // The last row is a two-byte UTF-8 letter, which fromUtf8 makes one character and so one 0.
    // Its literal is split before the 1, which the \x escape would otherwise swallow.
    for (const auto& row : rows)
        EXPECT_EQ(NormalizeHex(QString::fromUtf8(row.Text), row.Width), QString::fromLatin1(row.Expected))
            << row.Text;
}

// The shown text and the value differ for letters after F: "12g4" stays visible as 12G400 while
// the value reads 0x120400. Positions not typed show as 0.
TEST(HexFieldTest, TakesLettersAndDigitsOnlyInUpperCaseOverSixPositions)
{
    const struct {
        const char* Typed;
        const char* Shown;
        int Value;
    } rows[] = {
        {"", "000000", 0},
        {"12g4", "12G400", 0x120400},
        {"abc", "ABC000", 0xABC000},
        {"a-b.c", "ABC000", 0xABC000},   // other characters are refused
        {"1234567", "123456", 0x123456}, // six positions
        {"zz9", "ZZ9000", 0x009000},     // a letter after F counts as 0
    };
    for (const auto& row : rows) {
        QLineEdit field;
        SetUpHexField(&field);
        // The keys go in at the caret, so it has to stand at the first position for the expected
        // texts to hold.
        field.setCursorPosition(0);
        QTest::keyClicks(&field, QString::fromLatin1(row.Typed));
        EXPECT_EQ(HexFieldText(&field), QString::fromLatin1(row.Shown)) << row.Typed;
        EXPECT_EQ(HexFieldValue(&field), row.Value) << row.Typed;
    }
}

// A full field must still take keys: two typed letters replace the first two digits of 120400 and
// move nothing.
TEST(HexFieldTest, TypingOverAFullFieldReplacesItsPositions)
{
    QLineEdit field;
    SetUpHexField(&field);
    field.setText(QStringLiteral("120400"));
    field.setCursorPosition(0);
    QTest::keyClicks(&field, QStringLiteral("ff"));
    EXPECT_EQ(HexFieldText(&field), QStringLiteral("FF0400"));
    // An emptied inner position stays in place and counts as 0.
    field.setCursorPosition(2);
    // Backspace at index 2 empties the second F. Had the rest moved left, the text would be F04000
    // instead of F00400.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(HexFieldText(&field), QStringLiteral("F00400"));
    EXPECT_EQ(HexFieldValue(&field), 0xF00400);
}

// Numbers are padded on the left, unlike the typed texts of NormalizeHex, which are filled on the
// right.
TEST(HexFieldTest, DigitsOfANumberAreSixUpperCaseOrMore)
{
    EXPECT_EQ(HexFieldDigits(0), QStringLiteral("000000"));
    EXPECT_EQ(HexFieldDigits(0x1168), QStringLiteral("001168"));
    EXPECT_EQ(HexFieldDigits(0x200000), QStringLiteral("200000"));
    EXPECT_EQ(HexFieldDigits(0xABCDEF1), QStringLiteral("ABCDEF1"));
}

// The caret keeps its index, cut down to the new length; it does not follow its neighbours. "1a2"
// with the caret at 2 becomes "12" with the caret still at 2, now behind the digit it stood
// before.
TEST(KeepAllowedCharsTest, DeletesOthersAndKeepsTheCaretIndex)
{
    const struct {
        const char* Before;
        int Caret;
        const char* After;
        int CaretAfter;
    } rows[] = {
        {"12a", 3, "12", 2}, {"1a2", 2, "12", 2}, {"a", 1, "", 0}, {"1a2b3", 5, "123", 3}, {"123", 1, "123", 1},
    };
    for (const auto& row : rows) {
        QLineEdit edit;
        edit.setText(QString::fromLatin1(row.Before));
        edit.setCursorPosition(row.Caret);
        int changes = 0;
        // Connected after the text is set, so the starting text is not counted.
        QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
        KeepAllowedChars(&edit, PasswordChars());
        EXPECT_EQ(edit.text(), QString::fromLatin1(row.After)) << row.Before;
        EXPECT_EQ(edit.cursorPosition(), row.CaretAfter) << row.Before;
        // All deletions arrive as one change, even the two of "1a2b3", and a text with nothing to
        // delete raises no signal.
        EXPECT_EQ(changes, edit.text() == QLatin1String(row.Before) ? 0 : 1) << row.Before;
    }
}

TEST(PadControlTextTest, PutsZerosBeforeAShortText)
{
    const struct {
        const char* Before;
        const char* After;
    } rows[] = {{"", "0000"}, {"7", "0007"}, {"12", "0012"}, {"1234", "1234"}, {"12345", "12345"}, {"123456", "123456"}};
    for (const auto& row : rows) {
        QLineEdit edit;
        edit.setText(QString::fromLatin1(row.Before));
        PadControlText(&edit, 4);
        EXPECT_EQ(edit.text(), QString::fromLatin1(row.After)) << row.Before;
    }
}

// The window's own fields, left by moving the focus as the user does.
class WindowFieldsTest : public WindowFixture {
protected:
    // The window must be shown before a test moves the focus, and a fatal failure while showing it
    // ends the set-up here.
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
    }

    // Focus that arrives by Tab can select the text or move the caret; setting the position
    // afterwards drops the selection and makes the keys start at the front.
    void Enter(QLineEdit* field, const QString& keys)
    {
        field->setFocus(Qt::TabFocusReason);
        field->setCursorPosition(0);
        QTest::keyClicks(field, keys);
    }

    void Leave() { Window->cbPort->setFocus(Qt::TabFocusReason); }
};

TEST_F(WindowFieldsTest, LeavingTheAddressFieldNormalisesIt)
{
    const struct {
        const char* Typed;
        const char* Text;
        int Value;
    } rows[] = {{"12g4", "120400", 0x120400}, {"abc", "ABC000", 0xABC000}, {"", "000000", 0}};
    for (const auto& row : rows) {
        // The rows share one window, so the text of the row before has to go first.
        Window->meAddress->clear();
        Enter(Window->meAddress, QString::fromLatin1(row.Typed));
        Leave();
        EXPECT_EQ(HexFieldText(Window->meAddress), QString::fromLatin1(row.Text)) << row.Typed;
        EXPECT_EQ(HexFieldValue(Window->meAddress), row.Value) << row.Typed;
    }
}

TEST_F(WindowFieldsTest, SizeFieldIsReadOnlyAndStartsAt200000)
{
    EXPECT_TRUE(Window->meSize->isReadOnly());
    // Were the key accepted, the field would read 100000.
    Enter(Window->meSize, QStringLiteral("1"));
    EXPECT_EQ(HexFieldText(Window->meSize), QStringLiteral("200000"));
    EXPECT_EQ(HexFieldValue(Window->meSize), 0x200000);
}

TEST_F(WindowFieldsTest, PasswordTakesAtMostSixDigitsShownMasked)
{
    QLineEdit* password = Window->edPassword;
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->maxLength(), 6);
    password->clear();
    Enter(password, QStringLiteral("12a"));
    EXPECT_EQ(password->text(), QStringLiteral("12"));
    EXPECT_EQ(password->cursorPosition(), 2);
    password->clear();
    password->insert(QStringLiteral("1a2b3")); // a paste
    EXPECT_EQ(password->text(), QStringLiteral("123"));
    // The field already holds three digits, so 4, 5 and 6 fit and the 7 is refused by the maximum
    // length.
    QTest::keyClicks(password, QStringLiteral("4567"));
    EXPECT_EQ(password->text(), QStringLiteral("123456"));
}

// Padding sets a minimum of four digits: an empty field becomes 0000, while five or six digits
// stay as typed.
TEST_F(WindowFieldsTest, LeavingThePasswordPadsItToFourDigits)
{
    const struct {
        const char* Typed;
        const char* Text;
    } rows[] = {{"", "0000"}, {"7", "0007"}, {"1234", "1234"}, {"12345", "12345"}, {"123456", "123456"}};
    for (const auto& row : rows) {
        Window->edPassword->clear();
        Enter(Window->edPassword, QString::fromLatin1(row.Typed));
        Leave();
        EXPECT_EQ(Window->edPassword->text(), QString::fromLatin1(row.Text)) << row.Typed;
    }
}

} // namespace
