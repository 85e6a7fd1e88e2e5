#pragma once
// One ICMP echo request and the wait for its reply: is the address there at
// all? Uses an unprivileged datagram ICMP socket where the system allows it,
// a raw socket otherwise.

#include <QString>
#include <cstdint>

constexpr int EchoTimeoutMs = 500;

// Reads a dotted IPv4 address of four decimal numbers 0..255 (leading zeros
// read as decimal, "010" is 10) into network byte order. False for anything
// else.
bool ParseIpv4Text(const QString& text, std::uint32_t* networkOrder);

// Sends one echo request to the IPv4 address text and waits at most timeoutMs
// for its echo reply. True when our reply came; false on a time-out or when
// only error replies came. Throws VardelError when the text is not an IPv4
// address, when no ICMP socket may be opened (the text says what to change) or
// when the request cannot be sent.
bool SendEchoRequest(const QString& host, int timeoutMs = EchoTimeoutMs);
