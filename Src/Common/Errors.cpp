/*
 * Builds each exception's texts once, at construction; FUtf8 is converted from FMessage, not from
 * the parameter, which has been moved from by then.
 */
#include "Errors.h"

EZelkError::EZelkError(QString message)
    : FMessage(std::move(message)), FUtf8(FMessage.toUtf8())
{
}

EComPortExt::EComPortExt(const QString& failure, const QString& port, int osError)
    : EComPort(QStringLiteral("COM Port Error: %1 on %2").arg(failure, port)), FOsError(osError)
{
}

EAssertionFailed::EAssertionFailed(const char* file, int line)
    : EZelkError(QStringLiteral("Assertion failure (%1, line %2)").arg(QString::fromUtf8(file)).arg(line))
{
}
