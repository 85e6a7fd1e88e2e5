/*
 * Checks the echo request against the loopback interface and the strict reading of IPv4 texts that
 * guards it: a text that is no dotted quad raises an error instead of counting as a missing reply.
 */
#include "programming/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "common/errors.h"

namespace {

TEST(IcmpEchoTest, LoopbackAnswers) {
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(SendEchoRequest(host, 500));
  }
}

TEST(IcmpEchoTest, TextThatIsNotAnIpv4AddressRaises) {
  for (const char* host :
       {"localhost", "127.0.0", "127.0.0.1.1", "127.0.0.256", "127.0..1", "", "::1", "127.0.0.x"}) {
    SCOPED_TRACE(host);
    try {
      SendEchoRequest(host, 100);
      // Not FAIL(), which would leave the test and skip the remaining texts.
      ADD_FAILURE() << "no error";
    } catch (const VardelError& e) {
      EXPECT_TRUE(e.Text().contains("not an IPv4 address")) << e.Text().toStdString();
    }
  }
}

// Leading zeros do not mean octal: 010 is 10, not 8, and 0256 is refused as above 255 although
// octal would make it 174. The parsed address is in network byte order, as inet_ntop expects.
TEST(IcmpEchoTest, AddressTextsAreReadAsDecimal) {
  struct Case {
    const char* text;
    bool valid;
    const char* address;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"010.001.000.009", true, "10.1.0.9"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"1.2.3.0256", false, ""},
      {"1.2.3.-1", false, ""},
      {" 1.2.3.4", false, ""},
      {"1.2.3.4.", false, ""},
      {"0x7f.0.0.1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t address = 0;
    ASSERT_EQ(ParseIpv4Text(c.text, &address), c.valid);
    if (!c.valid) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    EXPECT_STREQ(text, c.address);
  }
}

}  // namespace
