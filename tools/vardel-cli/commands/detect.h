#pragma once
// `vardel-cli detect FILE`: the device type a firmware file is built for.

#include "cli_call.h"

// Prints the type's label, or why there is none; 0 when the type was
// recognised, 1 when it was not, 2 for a bad command line.
TExitStatus RunDetect(const TCliCall& call);
