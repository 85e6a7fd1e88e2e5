/*
 * Sends real echo requests to loopback addresses, one at a time and from many threads, and checks
 * address parsing and reply matching on data built in memory. For the matching, a request packet
 * made from an identity is turned into the reply a host would send, then judged against the
 * identity of the call under test. The sending tests have no skip, so they need a process that may
 * open an ICMP socket and a loopback that answers.
 */
#include "links/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

#include <QByteArray>
#include <atomic>
#include <thread>
#include <vector>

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
      // Reached only when the call returns normally, so a text that is quietly accepted fails the
      // test just as a wrong message does.
      ADD_FAILURE() << "no error";
    } catch (const VardelError& e) {
      EXPECT_TRUE(e.Text().contains("not an IPv4 address")) << e.Text().toStdString();
    }
  }
}

// Leading zeros must not switch to octal: "010" has to give 10, not 8, and "009" has to be
// accepted as 9.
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
    // A refused text leaves no address worth comparing.
    if (!c.valid) continue;
    char text[INET_ADDRSTRLEN];
    // inet_ntop() reads network byte order, so this also pins the byte order that ParseIpv4Text
    // stores.
    inet_ntop(AF_INET, &address, text, sizeof text);
    EXPECT_STREQ(text, c.address);
  }
}

// Many runs ask at once, each a loopback address of its own and some the
// same one: every call must see its own reply within its time.
TEST(IcmpEchoTest, ConcurrentRequestsEachGetTheirOwnReply) {
  constexpr int Calls = 48;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < Calls; ++i) {
    threads.emplace_back([i, &answered] {
      // With 24 addresses for 48 threads, each address is shared by two of them: i = 0 and i = 24
      // both ask 127.0.0.1.
      const QString host = QStringLiteral("127.0.0.%1").arg(1 + i % 24);
      // A generous wait: on a busy machine 48 threads may each be kept
      // from the processor for seconds; what counts is that every call gets
      // its own reply, not how soon.
      for (int round = 0; round < 3; ++round)
        if (SendEchoRequest(host, 15000)) ++answered;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), 3 * Calls);
}

// The parse result is dropped, so pass only valid address texts.
std::uint32_t Address(const char* text) {
  std::uint32_t address = 0;
  ParseIpv4Text(text, &address);
  return address;
}

// The reply that the host would send to the request of `identity`, with the
// IP header that a raw socket sees in front.
QByteArray ReplyTo(const TEchoIdentity& identity, bool withIpHeader = true) {
  QByteArray icmp = EchoRequestPacket(identity);
  // Only the type byte changes; the checksum is not computed again, so these packets suit
  // IsEchoReplyTo but not sending.
  icmp[0] = char(ICMP_ECHOREPLY);
  if (!withIpHeader) return icmp;
  iphdr ip{};
  // Five 32-bit words make a 20-byte header, which puts the ICMP type at offset 20, where the
  // cases below overwrite it.
  ip.ihl = 5;
  ip.version = 4;
  ip.protocol = IPPROTO_ICMP;
  ip.saddr = identity.Target;
  return QByteArray(reinterpret_cast<const char*>(&ip), sizeof ip) + icmp;
}

bool Matches(const QByteArray& message, bool withIpHeader, const char* source,
             const TEchoIdentity& identity) {
  return IsEchoReplyTo(reinterpret_cast<const std::uint8_t*>(message.constData()),
                       std::size_t(message.size()), withIpHeader, Address(source), identity);
}

TEST(IcmpEchoTest, OnlyTheReplyToTheCallsOwnRequestCounts) {
  const TEchoIdentity ours{0x1234, 7, 0x0123456789ABCDEFull, Address("127.0.0.5")};
  TEchoIdentity otherSequence = ours;
  otherSequence.Sequence = 8;
  TEchoIdentity otherIdentifier = ours;
  // Refused behind an IP header but accepted without one: a Linux datagram ICMP socket puts in an
  // identifier of its own, leaving sequence and token to tell calls apart.
  otherIdentifier.Identifier = 0x4321;
  TEchoIdentity otherToken = ours;
  // Differs from ours in the lowest bit alone, so a comparison of only part of the token could
  // miss it.
  otherToken.Token = 0x0123456789ABCDEEull;
  TEchoIdentity otherTarget = ours;
  otherTarget.Target = Address("127.0.0.6");
  QByteArray request = ReplyTo(ours);
  request[20] = char(ICMP_ECHO);
  QByteArray unreachable = ReplyTo(ours);
  unreachable[20] = char(ICMP_DEST_UNREACH);
  // Source is passed apart from the message, so it can disagree with the address in the IP header.
  // The cut at 40 bytes keeps 20 of IP header, 8 of ICMP header and 12 of payload.
  struct {
    const char* Name;
    QByteArray Message;
    bool WithIpHeader;
    const char* Source;
    bool Ours;
  } const cases[] = {
      {"our reply", ReplyTo(ours), true, "127.0.0.5", true},
      {"our reply on a datagram socket", ReplyTo(ours, false), false, "127.0.0.5", true},
      {"datagram socket: the kernel's own identifier", ReplyTo(otherIdentifier, false), false,
       "127.0.0.5", true},
      {"from another address", ReplyTo(ours), true, "127.0.0.6", false},
      {"to another call's request to another address", ReplyTo(otherTarget), true, "127.0.0.6",
       false},
      {"another sequence", ReplyTo(otherSequence), true, "127.0.0.5", false},
      {"another identifier", ReplyTo(otherIdentifier), true, "127.0.0.5", false},
      {"another token", ReplyTo(otherToken), true, "127.0.0.5", false},
      {"another token on a datagram socket", ReplyTo(otherToken, false), false, "127.0.0.5", false},
      {"our own request looped back", request, true, "127.0.0.5", false},
      {"an error message", unreachable, true, "127.0.0.5", false},
      {"cut short", ReplyTo(ours).left(40), true, "127.0.0.5", false},
      {"only an IP header", ReplyTo(ours).left(20), true, "127.0.0.5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Matches(c.Message, c.WithIpHeader, c.Source, ours), c.Ours);
  }
}

}  // namespace
