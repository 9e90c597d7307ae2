#pragma once
// The device's factory settings: a settings file (factory.ini), never the code. The shipped file is
// compiled into the program as its default, so it always has one; a file found earlier wins:
//   ZELK_FACTORY_SETTINGS                     a file named by the environment
//   $XDG_DATA_HOME/zelkeeprom/factory.ini     the user's own (~/.local/share)
//   /etc/zelkeeprom/factory.ini               the plant's, a configuration file the package keeps
//   the shipped file compiled in (packaging/factory.ini)
#include <QString>

// The full name of the factory settings file that is used; a resource name (":/...") for the
// compiled-in one.
QString FactorySettingsFile();

// The same lookup with systemFile in place of /etc/zelkeeprom/factory.ini.
QString FactorySettingsFile(const QString& systemFile);

// The system's factory settings file, /etc/zelkeeprom/factory.ini unless the build chose another folder.
QString SystemFactorySettingsFile();

// The engineer password the devices leave the factory with; empty when the file used names none.
QString FactoryPassword();

// The bytes of the devices' memory, [Eeprom] MemorySize in hexadecimal; 0x200000 (2 MiB) when the
// file used names none or names no size from 1 byte to the 24-bit address space.
qint64 FactoryMemorySize();
