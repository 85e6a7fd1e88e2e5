#pragma once
// The window and vardel-cli hold no privilege of any kind. Only the echo
// helper vardel-echo is given the right to raw sockets; a loader that was
// given it too (a file capability, or a caller that kept it across a change
// of user) would run Qt with it, and Qt loads plugins from folders the user's
// environment names.

#include <optional>

// Called first thing in main(), before any Qt object: refuses a set-user-ID
// or set-group-ID start, and otherwise leaves every capability set empty
// (root keeps what it is). When the program must not go on it says why on
// standard error and ends the process at once with status 2, running no exit
// handler; the optional is then never returned.
std::optional<int> ShedStartPrivileges(const char* program);

// What the capability sets of this process hold, as /proc/self/status gives
// them: "CapInh CapPrm CapEff CapAmb" in hexadecimal.
struct TCapabilitySets {
  unsigned long long inheritable = 0, permitted = 0, effective = 0, ambient = 0;
  bool None() const { return (inheritable | permitted | effective | ambient) == 0; }
};
TCapabilitySets CapabilitySetsOfThisProcess();
