#pragma once
// Readable GoogleTest output for Qt's text type (the messages are Russian).
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
