// The drop-down lists in use: the mouse wheel, and the port list filled again as it opens.
#include "ComPort.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

namespace {

class ListsTest : public WindowFixture {
protected:
    // The window shown and active, so that the keyboard focus is real.
    TfrmMain& ShowWindow()
    {
        TfrmMain& w = OpenWindow();
        w.show();
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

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
        QWheelEvent wheel(inside, list->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
    }
};

TEST_F(ListsTest, WheelTurnsAListOnlyWhileItHasTheKeyboardFocus)
{
    const TEnvironmentVariable extra("ZELK_EXTRA_PORTS", "/tmp/zelk-a:/tmp/zelk-b:/tmp/zelk-c");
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
    auto ports = std::make_unique<TEnvironmentVariable>("ZELK_EXTRA_PORTS", "/tmp/zelk-m:/tmp/zelk-x");
    TfrmMain& w = ShowWindow();
    w.cbPort->setCurrentIndex(w.cbPort->findText(QStringLiteral("/tmp/zelk-m")));
    const struct {
        const char* Case;
        const char* Plugged; // ZELK_EXTRA_PORTS when the list is opened
        const char* Selected;
    } rows[] = {
        {"an adapter plugged in after start", "/tmp/zelk-x:/tmp/zelk-m:/tmp/zelk-b", "/tmp/zelk-m"},
        {"the selected adapter pulled", "/tmp/zelk-x:/tmp/zelk-b", ""},
        {"plugged in again, nothing selected", "/tmp/zelk-x:/tmp/zelk-m", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        ports.reset();
        ports = std::make_unique<TEnvironmentVariable>("ZELK_EXTRA_PORTS", row.Plugged);
        QStringList listed;
        EnumComPorts(listed);
        QTest::mouseClick(w.cbPort, Qt::LeftButton);
        EXPECT_EQ(Items(w.cbPort).join(u' '), listed.join(u' '));
        EXPECT_EQ(w.cbPort->currentText(), QLatin1String(row.Selected));
        w.cbPort->hidePopup();
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
}

} // namespace
