#pragma once
// The engineer password while it is in memory: wiped before its memory is given back, and kept out
// of core files.
#include <QByteArray>
#include <QString>

// Overwrites a password's bytes before their memory is given back. Only the buffer given is wiped
// (a shared one is copied first), so callers hand over the copy they made.
void WipeSecret(QByteArray& bytes);
void WipeSecret(QString& text);

// Keeps the process out of core files (and from other processes' debuggers), so that a crash
// leaves no password on disk.
void ForbidCoreDumps();
