#pragma once
// The device's factory settings: a settings file (factory.ini), never the code. The shipped file is
// compiled into the program as its default, so it always has one; an installed or named file wins:
//   ZELK_FACTORY_SETTINGS        a file named by the environment
//   <program>/../share/zelkeeprom/factory.ini   the installed layout
//   zelkeeprom/factory.ini in the desktop's data folders (XDG_DATA_HOME, XDG_DATA_DIRS)
//   the shipped file compiled in (packaging/factory.ini)
#include <QString>

// The full name of the factory settings file that is used; a resource name (":/...") for the
// compiled-in one.
QString FactorySettingsFile();

// The engineer password the devices leave the factory with; empty when the file used names none.
QString FactoryPassword();
