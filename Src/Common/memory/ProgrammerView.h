#pragma once
// What the memory operations show while they run; the window and the command line each have one.
#include <QString>

class IProgrammerView {
public:
    virtual ~IProgrammerView() = default;
    // The address reached.
    virtual void ShowProgress(int position) = 0;
    // The device delivered less than asked; returns once the user has seen the message.
    virtual void ShowShortfall(const QString& message) = 0;
    // The size field's new text (a read that got fewer bytes than asked).
    virtual void SetSizeText(const QString& text) = 0;
    // After every request of a write's piece: the address the piece has reached, counted by its
    // bytes on the line. A sector takes seconds at low rates; views that move only once per
    // piece leave this alone.
    virtual void ShowLineProgress(int /*position*/) {}
};
