#pragma once
// `vardel-cli ports`: every COM number with its device, identity and
// description, whether the device is there or only remembered, and the serial
// devices that got no number and why.

#include <QString>

#include "cli_call.h"
#include "links/com_ports.h"

class QCommandLineParser;

// Where ports are found, from --ports-folder and, for tests, the hidden
// --dev-dir, --by-id-dir and --sys-class-tty-dir.
TComPortRoots PortRootsFrom(const QCommandLineParser& args);

// Prints the list (a table, or one JSON object with --json) and returns the
// exit status, 0. A number given away to a new adapter is said on stderr.
TExitStatus RunPortsCommand(const TComPortRoots& roots, bool json);

// `ports --forget COMn`: frees the number and says so (exit status 0), or
// says on stderr why it stays (1).
TExitStatus RunForgetCommand(const TComPortRoots& roots, int number);

// The command line's ports: the list, or --forget COMn.
TExitStatus RunPorts(const TCliCall& call);
