/*
 * Builds the exceptions' texts and delivers exceptions that leave an event handler. ShowException
 * takes the text from MessageOf and hands it to the sink set by SetExceptionSink, or to standard
 * error while none is set.
 */
#include "Errors.h"

#include <cstdio>

// FUtf8 reads FMessage, which is declared before it and so is already initialised.
EZelkError::EZelkError(QString message)
    : FMessage(std::move(message)), FUtf8(FMessage.toUtf8())
{
}

EComPortExt::EComPortExt(const QString& failure, const QString& port, int osError, const QString& reason)
    : EComPort(QStringLiteral("COM Port Error: %1 on %2").arg(failure, port)
               + (reason.isEmpty() ? QString() : QStringLiteral("\r\n") + reason)),
      FOsError(osError)
{
}

EAssertionFailed::EAssertionFailed(const char* file, int line)
    : EZelkError(QStringLiteral("Assertion failure (%1, line %2)").arg(QString::fromUtf8(file)).arg(line))
{
}

namespace {
TExceptionSink& Sink()
{
    // Created on first use, so a sink can be set even during static initialisation.
    static TExceptionSink sink;
    return sink;
}
} // namespace

QString ErrorBoxText(const QString& message)
{
    // "Read failed" gains a full stop; "Done!" and "(x)" stay, as '!' and ')' sort before '.'.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void SetExceptionSink(TExceptionSink sink)
{
    Sink() = std::move(sink);
}

QString MessageOf(const std::exception& e)
{
    const auto* ours = dynamic_cast<const EZelkError*>(&e);
    return ours ? ours->Message() : QString::fromLocal8Bit(e.what());
}

void ShowException(const std::exception& e)
{
    const QString message = MessageOf(e);
    if (Sink())
        Sink()(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}
