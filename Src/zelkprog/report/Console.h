#pragma once
// Text to the terminal or to whatever standard output and standard error lead to: UTF-8, and the
// device messages' "\r\n" line breaks as the plain line ends of this system.
#include <QString>

#include <cstdio>

// Writes text as it stands and flushes, so a redrawn line shows at once.
void WriteText(std::FILE* stream, const QString& text);
// Writes text with its line breaks made plain and a line end after it.
void WriteLine(std::FILE* stream, const QString& text);
