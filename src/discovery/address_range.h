#pragma once
// The addresses one scan asks: a prefix "A.B.C.D/NN" (NN 16 to 32, without
// its network and broadcast addresses), a last-octet range "A.B.C.D-E", or
// one address "A.B.C.D". Only literal IPv4 addresses: a name would send a
// lookup to the network before the user has seen what is scanned.

#include <QString>
#include <cstdint>
#include <vector>

// The widest prefix a scan takes: 65534 addresses.
constexpr int WidestScanPrefix = 16;

// Fills `addresses` (host byte order, ascending) and returns an empty text,
// or returns what is wrong with the text, naming it, and leaves `addresses`
// empty.
QString ParseAddressRange(const QString& text, std::vector<std::uint32_t>* addresses);

// "192.168.1.20" for an address in host byte order.
QString AddressText(std::uint32_t address);

// The /24 a scan offers around one address: "192.168.1.0/24".
QString SurroundingRange(std::uint32_t address);
