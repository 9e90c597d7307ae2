#pragma once
// Where a job's engineer password comes from. Never from an argument: every user of the machine
// can read the arguments of every process.
#include <QString>

#include <optional>

// The first line of passwordFile when one is named; else environmentValue when it is set and
// not empty (ZELK_PASSWORD); else the devices' factory password from the factory settings. The password must be 1 to 6 decimal digits;
// fewer than 4 are filled with '0' on the left, as the window's field does when it is left.
// Throws EZelkError when the file cannot be read or holds no such password.
QString JobPassword(const QString& passwordFile, const std::optional<QString>& environmentValue);
