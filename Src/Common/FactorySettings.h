#pragma once
// The device's factory settings: shipped in a settings file beside the program (factory.ini),
// never in its code. Looked up, first found wins:
//   ZELK_FACTORY_SETTINGS        a file named by the environment
//   <program>/../share/zelkeeprom/factory.ini   the installed layout
//   zelkeeprom/factory.ini in the desktop's data folders (XDG_DATA_DIRS)
//   the source tree's packaging/factory.ini     a program run from its build folder
#include <QString>

// The full name of the factory settings file, or empty when there is none.
QString FactorySettingsFile();

// The engineer password the devices leave the factory with; empty when no file names one.
QString FactoryPassword();
