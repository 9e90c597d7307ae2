#pragma once
// Standard input, output and error as the program found them. One that was closed (`>&-`) gets
// /dev/null in its place at once, so that no file opened later takes its number and receives
// what was meant for the stream; writing to such a standard output is still a failure.
#include <QString>

// Puts /dev/null in the place of each standard stream that is closed; call first thing in main.
void HoldClosedStandardStreams();

// Whether standard output was closed when the program started.
bool StandardOutputClosed();

// Why writing to standard output fails, when it is known to: "Bad file descriptor" for a closed one.
QString StandardOutputClosedReason();
