// The address ranges a scan takes, and the ones it refuses before anything
// is sent.

#include "discovery/address_range.h"

#include <gtest/gtest.h>

namespace {

// Puts the first octet in the highest byte, so the value is in host order and adding 1 gives the
// next address: Address(10, 0, 0, 9) is 0x0A000009. Nothing masks the parts, so each must be 0 to
// 255.
constexpr std::uint32_t Address(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// One accepted text with the length of its list and both ends. Together with the step check in the
// loop, these three values fix the whole list.
struct TRangeCase {
  const char* text;
  size_t count;
  std::uint32_t first;
  std::uint32_t last;
};

TEST(AddressRangeTest, RangesGiveTheirAddressesInOrder) {
  const TRangeCase cases[] = {
      // A prefix without its network and broadcast addresses; host bits ignored.
      {"192.168.1.0/24", 254, Address(192, 168, 1, 1), Address(192, 168, 1, 254)},
      {"192.168.1.77/24", 254, Address(192, 168, 1, 1), Address(192, 168, 1, 254)},
      {"10.1.0.0/16", 65534, Address(10, 1, 0, 1), Address(10, 1, 255, 254)},
      {"10.0.0.9/30", 2, Address(10, 0, 0, 9), Address(10, 0, 0, 10)},
      // /31 and /32 have no network or broadcast address to leave out.
      {"10.0.0.9/31", 2, Address(10, 0, 0, 8), Address(10, 0, 0, 9)},
      {"10.0.0.9/32", 1, Address(10, 0, 0, 9), Address(10, 0, 0, 9)},
      {"127.0.5.10-14", 5, Address(127, 0, 5, 10), Address(127, 0, 5, 14)},
      {"127.0.5.0-255", 256, Address(127, 0, 5, 0), Address(127, 0, 5, 255)},
      {"127.0.5.7-7", 1, Address(127, 0, 5, 7), Address(127, 0, 5, 7)},
      {"127.0.5.7", 1, Address(127, 0, 5, 7), Address(127, 0, 5, 7)},
      {"  127.0.5.7  ", 1, Address(127, 0, 5, 7), Address(127, 0, 5, 7)},
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint32_t> addresses;
    // An empty return means the text was taken; a refusal returns the message instead.
    EXPECT_EQ(ParseAddressRange(QString::fromLatin1(c.text), &addresses), QString());
    // Has to be an ASSERT: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_EQ(addresses.front(), c.first);
    EXPECT_EQ(addresses.back(), c.last);
    // A gap, a repeat or a wrong order would pass the checks of size and ends, but not this one.
    for (size_t i = 1; i < addresses.size(); ++i) ASSERT_EQ(addresses[i], addresses[i - 1] + 1);
  }
}

TEST(AddressRangeTest, BadRangesAreRefusedWithWhatIsWrong) {
  // The second text is only a part of the expected message, so the wording around it may change.
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.0/15", "wider than /16"},
      {"10.0.0.0/8", "wider than /16"},
      {"10.0.0.0/0", "wider than /16"},
      {"10.0.0.0/33", "not an address range"},
      {"10.0.0.0/", "not an address range"},
      {"10.0.0.0/2x", "a name"},
      {"10.0.0/24", "not an address range"},
      {"10.0.0.256", "not an address range"},
      {"10.0.0.5-4", "ends below where it begins"},
      {"10.0.0.5-256", "not an address range"},
      {"10.0.0.5-", "not an address range"},
      {"10.0.0.5-6-7", "not an address range"},
      {"10.0.0.0/24-30", "not an address range"},
      {"printer.local", "a name"},
      {"localhost", "a name"},
      {"device-7/24", "a name"},
      {"", "no address range"},
      {"-1.0.0.0", "not an address range"},
  };
  for (const auto& [text, why] : cases) {
    SCOPED_TRACE(text);
    // Starts with two entries, so the check for an empty list shows that a refusal clears what the
    // caller passed in and does not just leave it alone.
    std::vector<std::uint32_t> addresses{1, 2};
    const QString error = ParseAddressRange(QString::fromLatin1(text), &addresses);
    EXPECT_TRUE(error.contains(QLatin1String(why))) << error.toStdString();
    // Every message says what is taken.
    EXPECT_TRUE(error.contains(QLatin1String("A.B.C.D/NN"))) << error.toStdString();
    EXPECT_TRUE(addresses.empty());
  }
}

TEST(AddressRangeTest, TextsOfAddresses) {
  EXPECT_EQ(AddressText(Address(192, 168, 1, 20)), QStringLiteral("192.168.1.20"));
  EXPECT_EQ(SurroundingRange(Address(192, 168, 7, 20)), QStringLiteral("192.168.7.0/24"));
}

}  // namespace
