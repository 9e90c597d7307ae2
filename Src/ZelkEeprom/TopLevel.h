#pragma once
// The application's top level: every failure that leaves an event handler of the window (or its
// start-up work) ends here and is shown in a modal error box; the program then goes on.
// Exceptions never unwind through Qt's event loop: every handler is connected through Guarded.
#include "Errors.h"

#include <QString>

#include <exception>
#include <type_traits>
#include <utility>

class QDialog;
class QWidget;

// Runs a modal dialog of the window. Once it is closed, however it was closed, nothing of it
// stays on screen and the keyboard is back in the window under it, on the control that had it.
int RunModal(QDialog& dialog);

// Keeps the dialog inside the free area of its window's screen each time it is shown, whatever
// the scale factor: a file dialog's own size can be larger than a small or scaled screen, which
// would leave its buttons off it.
void FitToScreen(QWidget& dialog);

// A modal box with the error icon, an OK button and the application's name as its title.
void ShowErrorBox(QWidget* parent, const QString& message);

// The widget an error box belongs to and is centred on: the open dialog, else the program's window.
QWidget* ErrorBoxOwner();

// Sends every failure that reaches ShowException to ShowErrorBox, owned by ErrorBoxOwner().
void InstallErrorBox();

// Runs handler; a failure leaving it goes to ShowException.
template <class F>
void RunGuarded(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(EZelkError(QStringLiteral("Unknown exception")));
    }
}

// A slot for connect() that runs handler through RunGuarded, with the signal's arguments when it
// takes them.
template <class F>
auto Guarded(F handler)
{
    return [handler = std::move(handler)](auto&&... args) {
        RunGuarded([&] {
            if constexpr (std::is_invocable_v<const F&, decltype(args)...>)
                handler(std::forward<decltype(args)>(args)...);
            else
                handler();
        });
    };
}
