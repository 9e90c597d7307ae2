// The drop-down lists in use: the mouse wheel, and the port list filled again as it opens.
#include "ComPort.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

namespace {

// Sends synthetic wheel and mouse events to the combo boxes of a shown window and checks the
// selection, the focus and the items afterwards. Empty files in the test's folder, named through
// ZELK_EXTRA_PORTS, play the serial ports, so creating or removing a file plugs or pulls an
// adapter. The variable is set before ShowWindow, because the tests expect those ports in the list
// from the start.
class ListsTest : public WindowFixture {
protected:
    static QStringList Items(const QComboBox* list)
    {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }

    // One notch of the wheel turned towards the user over the list, as the pointer passes it.
    static void TurnWheel(QComboBox* list)
    {
        const QPointF inside(list->width() / 2.0, list->height() / 2.0);
        // Qt counts the wheel angle in eighths of a degree, so -120 is one 15 degree notch; the
        // minus sign moves a combo box on to the next item.
        QWheelEvent wheel(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
    }
};

TEST_F(ListsTest, WheelTurnsAListOnlyWhileItHasTheKeyboardFocus)
{
    // Three extra ports make sure the port list has an index 2 to move to, whatever ports the
    // machine has itself.
    QStringList three;
    for (const char* name : {"zelk-a", "zelk-b", "zelk-c"}) {
        three << FilePath(QLatin1String(name));
        WriteFileBytes(three.back(), "");
    }
    const TEnvironmentVariable extra("ZELK_EXTRA_PORTS", QFile::encodeName(three.join(u':')).constData());
    TfrmMain& w = ShowWindow();
    const struct {
        const char* Case;
        QComboBox* List;
        bool Focused;
    } rows[] = {
        {"baud rate, pointer passing", w.cbBaudrate, false},
        {"baud rate, focused", w.cbBaudrate, true},
        {"port, pointer passing", w.cbPort, false},
        {"port, focused", w.cbPort, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // Set again for every row, as a focused row leaves the list at 2. From 1 a turn in either
        // direction would show.
        row.List->setCurrentIndex(1);
        (row.Focused ? static_cast<QWidget*>(row.List) : w.meAddress)->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(row.List->hasFocus(), row.Focused);
        TurnWheel(row.List);
        EXPECT_EQ(row.List->currentIndex(), row.Focused ? 2 : 1);
        EXPECT_EQ(row.List->hasFocus(), row.Focused) << "the wheel gives no focus";
    }
}

TEST_F(ListsTest, PortListIsFilledAgainWhenItOpensKeepingTheSelectedPort)
{
    // The extra ports are paths that come and go as their devices do; the variable stays.
    const QString b = FilePath(QStringLiteral("zelk-b"));
    const QString m = FilePath(QStringLiteral("zelk-m"));
    const QString x = FilePath(QStringLiteral("zelk-x"));
    // Named in the order x, m, b while the checks expect b, m, x, so the list's order can't simply
    // be that of the variable.
    const TEnvironmentVariable ports("ZELK_EXTRA_PORTS", QFile::encodeName(x + u':' + m + u':' + b).constData());
    // Sets the exact state: a port not in the argument is removed, so nothing is left over from
    // the row before.
    auto plug = [&](const QStringList& present) {
        for (const QString& port : {b, m, x}) {
            if (present.contains(port))
                WriteFileBytes(port, "");
            else
                QFile::remove(port);
        }
    };
    plug({m, x});
    TfrmMain& w = ShowWindow();
    // The filter keeps the paths inside the test's folder and so leaves out the machine's own
    // ports.
    ASSERT_EQ(Items(w.cbPort).filter(FilePath(QString())), QStringList({m, x}));
    w.cbPort->setCurrentIndex(w.cbPort->findText(m));
    // The rows build on each other through the selection. Port m stays selected in the first
    // although b now stands before it, is lost in the second, and is not selected again in the
    // third though it is back.
    const struct {
        const char* Case;
        QStringList Present; // the ports there when the list is opened
        QString Selected;
    } rows[] = {
        {"an adapter plugged in after start", {b, m, x}, m},
        {"the selected adapter pulled", {b, x}, ""},
        {"plugged in again, nothing selected", {m, x}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        plug(row.Present);
        QTest::mouseClick(w.cbPort, Qt::LeftButton);
        EXPECT_EQ(Items(w.cbPort).filter(FilePath(QString())), row.Present);
        EXPECT_EQ(w.cbPort->currentText(), row.Selected);
        // Closed so that the next row's click opens the list anew, which is what fills it.
        w.cbPort->hidePopup();
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
}

} // namespace
