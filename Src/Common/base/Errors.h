#pragma once
// The program's exceptions: each carries the message text that the user is shown.
#include <QString>
#include <exception>
#include <functional>

class EZelkError : public std::exception {
public:
    explicit EZelkError(QString message);
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// Failures of the serial-port component.
class EComPort : public EZelkError {
public:
    using EZelkError::EZelkError;
};

// A serial-port failure with an operating-system error behind it; reason, when given, stands on
// a line of its own under the component's text.
class EComPortExt : public EComPort {
public:
    EComPortExt(const QString& failure, const QString& port, int osError = 0, const QString& reason = {});
    int OsError() const noexcept { return FOsError; }

private:
    int FOsError;
};

// A precondition that callers always meet was broken.
class EAssertionFailed : public EZelkError {
public:
    EAssertionFailed(const char* file, int line);
};

#define ZELK_ASSERT(cond)                                   \
    do {                                                    \
        if (!(cond))                                        \
            throw EAssertionFailed(__FILE__, __LINE__);     \
    } while (false)

// The message of any exception: ours carry it, others give what().
QString MessageOf(const std::exception& e);

// A failure's message as the user is shown it: a full stop is appended when the last
// character sorts after '.'.
QString ErrorBoxText(const QString& message);

// Where an exception goes that leaves an event handler of ours (the window shows it in a
// message box; without one it goes to standard error). Handlers never let it reach Qt's loop.
using TExceptionSink = std::function<void(const QString& message)>;
void SetExceptionSink(TExceptionSink sink);
void ShowException(const std::exception& e);
