#pragma once
// What a program says of itself for --version.
#include <QString>

// Three lines: the program and its version, the commit it was built from, and the Qt it runs on
// (with the one it was built with, when they differ).
QString VersionText(const QString& program);
