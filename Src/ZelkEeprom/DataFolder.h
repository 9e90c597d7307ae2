#pragma once
// Where the window keeps its settings file and traffic log when the desktop starts it: the user's
// data folder for the program, not wherever the desktop happens to start programs (the home
// folder, most often). Started from a terminal, the window keeps them in the current folder.
#include <QString>

// $XDG_DATA_HOME/zelkeeprom, by default ~/.local/share/zelkeeprom.
QString UserDataFolder();

// Makes the folder when it is missing, private to the user, and makes it the current folder.
// Fails with EZelkError naming the folder and the system's reason.
void EnterUserDataFolder();
