#pragma once
// The jobs behind the commands: list the ports, or open the port, authenticate, run the window's
// operation and close the port again, on one device or on several at once. Each returns the exit
// status.
#include "JobOptions.h"

// The ports the window lists, one per line on standard output, in its order; longForm adds what
// is known of each.
int ListPorts(bool longForm);

// A write, read or verify. Everything that can be checked without the devices is checked before
// a port is opened; a failure then is ExitUsage and nothing has been sent.
int RunJob(const TJobOptions& options);

