#pragma once
// The port component's own section of the settings file, named as the component: its line
// settings stored and loaded with the texts the component has always written.
#include "ComPort.h"

#include <QString>

// Both raise EComPort naming the port, with the reason (which file, why) on a second line.
void StoreComPortSettings(const TComPort& port, const QString& iniFileName);
void LoadComPortSettings(TComPort& port, const QString& iniFileName);
