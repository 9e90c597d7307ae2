// Where the engineer password comes from, in its order, and which texts are passwords at all.
#include "Errors.h"
#include "PasswordSource.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Pins down how JobPassword picks and checks a password. The file path and the environment's value
// are both passed in as arguments, so no test depends on the real environment. FileHolding puts
// each text in a file of its own and returns the path for the first argument.
class PasswordSourceTest : public ::testing::Test {
protected:
    QString FileHolding(const QByteArray& text)
    {
        // The counter gives pw1, pw2 and so on, so a later text never overwrites an earlier one
        // within a test.
        const QString path = FDir.filePath(QStringLiteral("pw%1").arg(++FCount));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }

    QTemporaryDir FDir;
    int FCount = 0;
};

} // namespace

TEST_F(PasswordSourceTest, FileThenEnvironmentThenFactoryPassword)
{
    const QString file = FileHolding("123456\n");
    EXPECT_EQ(JobPassword(file, QStringLiteral("777777")), "123456");
    EXPECT_EQ(JobPassword(QString(), QStringLiteral("777777")), "777777");
    EXPECT_EQ(JobPassword(QString(), std::nullopt), "5831");
    // An optional that holds an empty string is not the same as nullopt, yet both lead to the
    // factory password.
    EXPECT_EQ(JobPassword(QString(), QString()), "5831") << "an empty variable counts as unset";
}

TEST_F(PasswordSourceTest, FirstLineOfTheFileIsThePassword)
{
    // Short numbers are padded with zeros to four digits, so "7" becomes "0007", while six zeros
    // stay six. The literal with the byte order mark is split because the digits after \xBF would
    // otherwise be read as part of the escape.
    const struct {
        QByteArray Text;
        const char* Password;
    } rows[] = {
        {"2468", "2468"}, {"2468\r\nsecond line\n", "2468"}, {"  2468  \n", "2468"},
        {"\xEF\xBB\xBF" "13579\n", "13579"}, {"7\n", "0007"}, {"12\n", "0012"}, {"123\n", "0123"},
        {"000000\n", "000000"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(JobPassword(FileHolding(row.Text), std::nullopt), QLatin1String(row.Password)) << row.Text.constData();
}

TEST_F(PasswordSourceTest, NoDigitsOrTooManyIsRefusedWithoutShowingIt)
{
    for (const QByteArray& text : {QByteArray(""), QByteArray("\n1234"), QByteArray("1234567"), QByteArray("12a4"),
                                   QByteArray("12 34"), QByteArray("-123")}) {
        try {
            // The second argument is a usable password, so falling back to it after a bad file
            // would show up as an acceptance.
            JobPassword(FileHolding(text), QStringLiteral("1234"));
            ADD_FAILURE() << "accepted " << text.constData();
        } catch (const EZelkError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("first line"))) << e.Message().toStdString();
            // Empty text is left out since every string contains it. For "\n1234" the trimmed text
            // is the second line, which must not be shown either.
            if (!text.trimmed().isEmpty()) {
                EXPECT_FALSE(e.Message().contains(QString::fromLatin1(text.trimmed()))) << "the message shows the text";
            }
        }
    }
    EXPECT_THROW(JobPassword(QString(), QStringLiteral("12x")), EZelkError);
}

TEST_F(PasswordSourceTest, UnreadableFileFails)
{
    EXPECT_THROW(JobPassword(FDir.filePath(QStringLiteral("none")), QStringLiteral("1234")), EZelkError);
    EXPECT_THROW(JobPassword(FDir.path(), QStringLiteral("1234")), EZelkError) << "a folder";
}
