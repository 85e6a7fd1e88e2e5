/*
 * Turns typed text into a list of IPv4 addresses in host byte order, and such numbers back into
 * text. The separator in the trimmed text picks the form: one slash goes to the prefix parser, one
 * hyphen to the last-octet parser, anything else is tried as a single address. An empty error
 * string means success; on failure the caller gets a message that names the accepted forms, and an
 * empty list.
 */
#include "discovery/address_range.h"

#include <arpa/inet.h>

#include <QRegularExpression>

#include "links/icmp_echo.h"

namespace {

const QString Forms =
    QStringLiteral("give A.B.C.D/NN (NN from 16 to 32), A.B.C.D-E (E from D to 255) or A.B.C.D");

QString Malformed(const QString& text) {
  return QStringLiteral("\"%1\" is not an address range: %2").arg(text, Forms);
}

// Converts to host order, so that the masks and increments below act on the last octet as the
// lowest byte.
bool HostAddress(const QString& text, std::uint32_t* address) {
  std::uint32_t network;
  if (!ParseIpv4Text(text, &network)) return false;
  *address = ntohl(network);
  return true;
}

// A decimal number of at most 3 digits; -1 for anything else.
int SmallNumber(const QString& text) {
  // Three digits at most keep toInt from overflowing, and -1 fails the range checks of both
  // callers.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,3}$"));
  return digits.match(text).hasMatch() ? text.toInt() : -1;
}

QString ParsePrefix(const QString& text, const QString& base, const QString& bits,
                    std::vector<std::uint32_t>* addresses) {
  std::uint32_t address;
  const int prefix = SmallNumber(bits);
  if (!HostAddress(base, &address) || prefix < 0 || prefix > 32) return Malformed(text);
  if (prefix < WidestScanPrefix)
    return QStringLiteral("\"%1\" is wider than /%2, more than a scan takes at once: %3")
        .arg(text)
        .arg(WidestScanPrefix)
        .arg(Forms);
  // A base ending in .77 with /24 gives size 256 and first .0, so the loop adds .1 to .254. With
  // /31 both addresses are added, with /32 the single one.
  const std::uint64_t size = std::uint64_t(1) << (32 - prefix);
  const std::uint32_t first = address & ~std::uint32_t(size - 1);
  // /31 and /32 have no network and broadcast addresses to leave out.
  const std::uint64_t skip = size > 2 ? 1 : 0;
  for (std::uint64_t i = skip; i < size - skip; ++i) addresses->push_back(first + std::uint32_t(i));
  return {};
}

QString ParseLastOctetRange(const QString& text, const QString& base, const QString& lastText,
                            std::vector<std::uint32_t>* addresses) {
  std::uint32_t address;
  const int last = SmallNumber(lastText);
  if (!HostAddress(base, &address) || last < 0 || last > 255) return Malformed(text);
  // The base's own last octet starts the range, both ends included: .5-9 gives five addresses,
  // .5-5 gives one.
  const int first = int(address & 0xFF);
  if (last < first) return QStringLiteral("\"%1\" ends below where it begins: %2").arg(text, Forms);
  for (int octet = first; octet <= last; ++octet)
    addresses->push_back((address & ~std::uint32_t(0xFF)) | std::uint32_t(octet));
  return {};
}

}  // namespace

QString ParseAddressRange(const QString& rawText, std::vector<std::uint32_t>* addresses) {
  addresses->clear();
  const QString text = rawText.trimmed();
  if (text.isEmpty()) return QStringLiteral("no address range given: %1").arg(Forms);
  // Every form is digits, dots and one "/" or "-": a letter means a name.
  if (text.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))))
    return QStringLiteral("\"%1\" is a name, not an address: names are not looked up; %2")
        .arg(text, Forms);
  QString error;
  // Text with both separators, or one repeated, matches neither branch and must pass as a plain
  // address.
  if (text.count(QLatin1Char('/')) == 1 && !text.contains(QLatin1Char('-'))) {
    error = ParsePrefix(text, text.section(QLatin1Char('/'), 0, 0),
                        text.section(QLatin1Char('/'), 1), addresses);
  } else if (text.count(QLatin1Char('-')) == 1 && !text.contains(QLatin1Char('/'))) {
    error = ParseLastOctetRange(text, text.section(QLatin1Char('-'), 0, 0),
                                text.section(QLatin1Char('-'), 1), addresses);
  } else {
    std::uint32_t address;
    if (HostAddress(text, &address))
      addresses->push_back(address);
    else
      error = Malformed(text);
  }
  if (!error.isEmpty()) addresses->clear();
  return error;
}

QString AddressText(std::uint32_t address) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(address >> 24)
      .arg((address >> 16) & 0xFF)
      .arg((address >> 8) & 0xFF)
      .arg(address & 0xFF);
}

// Clears the last octet, so an address ending in .77 yields its network ending in .0/24, a form
// that ParseAddressRange reads.
QString SurroundingRange(std::uint32_t address) {
  return AddressText(address & 0xFFFFFF00u) + QStringLiteral("/24");
}
