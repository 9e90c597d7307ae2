#pragma once
// Text to the terminal or to whatever standard output and standard error lead to: UTF-8, and the
// device messages' "\r\n" line breaks as the plain line ends of this system. Text that does not
// reach standard output (a full disk, a closed stream, a reader gone) is remembered: the program's
// output failed, and its exit status says so. Standard error has nowhere else to complain to.
#include <QString>

#include <cstdio>

// Writes text as it stands and flushes, so a redrawn line shows at once.
void WriteText(std::FILE* stream, const QString& text);
// Writes text with its line breaks made plain and a line end after it.
void WriteLine(std::FILE* stream, const QString& text);

// The terminal's size in characters; 0 where unknown (not a terminal).
struct TTerminalSize {
    int Columns = 0;
    int Rows = 0;
};

// The size of the terminal behind the stream, or zeros.
TTerminalSize TerminalSizeOf(std::FILE* stream);
// Whether the stream is a terminal that takes cursor movements (not TERM=dumb or unset, not a file
// or pipe): where lines may be redrawn in place.
bool TakesCursorMovements(std::FILE* stream);
// Whether both streams lead to one and the same terminal, where what goes to one shows among the
// lines of the other.
bool SameTerminal(std::FILE* one, std::FILE* other);

// The program's exit status once its text has gone out: a status of success becomes 1, with the
// reason on standard error, when text to standard output was lost; any other status stands.
int OutputStatus(int status);
