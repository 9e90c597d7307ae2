#pragma once
// The user's state folder, where the programs keep what outlives a run (recovery records, the
// units database): $XDG_STATE_HOME, or ~/.local/state when it is unset or not an absolute path.
#include <QString>

QString UserStateFolder();
