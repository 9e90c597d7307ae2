#pragma once
// A drop-down list of the window. The mouse wheel turns it only while it has the keyboard focus,
// so a pointer passing over it on its way elsewhere changes no port or baud rate unseen; and it
// can be filled anew each time it opens.
#include <QComboBox>

#include <functional>

class TDropDownList : public QComboBox {
public:
    explicit TDropDownList(QWidget* parent);

    // Runs each time the list is about to open, before it shows its items.
    std::function<void()> BeforePopup;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void showPopup() override;
};
