#pragma once
// One ICMP echo request and the wait for its reply: is the address there at
// all? Uses an unprivileged datagram ICMP socket where the system allows it,
// a raw socket otherwise, and where neither may be opened the small helper
// program vardel-echo, which alone holds the right to raw sockets.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

class TStopSignal;

constexpr int EchoTimeoutMs = 500;

// Reads a dotted IPv4 address of four decimal numbers 0..255 (leading zeros
// read as decimal, "010" is 10) into network byte order. False for anything
// else.
bool ParseIpv4Text(const QString& text, std::uint32_t* networkOrder);

// Sends one echo request to the IPv4 address text and waits at most timeoutMs
// for its echo reply. True when our reply came; false on a time-out or when
// only error replies came. Throws VardelError when the text is not an IPv4
// address, when no ICMP socket may be opened (the text says what to change) or
// when the request cannot be sent. Safe to call from many threads at once:
// each call takes only the reply to its own request.
bool SendEchoRequest(const QString& host, int timeoutMs = EchoTimeoutMs);

// The same, cut short by a stop request: throws TRunStopped when `stop` was
// requested before the reply came or the time ran out, and ends the helper
// program if one was waiting. `stop` may be null.
bool SendEchoRequest(const QString& host, int timeoutMs, const TStopSignal* stop);

// The helper program that sends the echo when this process may open no ICMP
// socket: vardel-echo beside the running program (as in the build tree),
// else in the installed libexec folder beside the program's own folder
// (../libexec/vardel/), else at the path the build was configured with. When
// none exists, the configured path.
QString EchoHelperPath();

// How one start of the helper ended.
struct TEchoHelperRun {
  enum TOutcome { Answered, Failed, Stopped };
  TOutcome Outcome = Failed;
  int ExitStatus = -1;  // its exit status when it ended by itself, else -1
  QString Line;         // its line on stdout, or what went wrong starting it
  int StartError = 0;   // errno when it could not be started (missing: ENOENT)
};

// Exit statuses of vardel-echo.
enum TEchoHelperStatus {
  EchoHelperReply = 0,
  EchoHelperNoReply = 1,
  EchoHelperBadArguments = 2,
  EchoHelperNoSocket = 3,
  EchoHelperNotSent = 4,
};

// Starts the helper at `path` with `arguments`, an empty environment and
// nothing but its answer pipe open, and waits for it to end: at most
// `waitLimitMs`, after which it is killed, and no longer than `stop` allows
// (then it is killed too, and the outcome is Stopped).
TEchoHelperRun RunEchoHelper(const QString& path, const QStringList& arguments, int waitLimitMs,
                             const TStopSignal* stop);

// What tells one call's echo reply from every other ICMP message the host
// receives, its own process's other calls included.
struct TEchoIdentity {
  std::uint16_t Identifier = 0;
  std::uint16_t Sequence = 0;  // unique among the process's calls in flight
  std::uint64_t Token = 0;     // random, carried in the payload
  std::uint32_t Target = 0;    // the address asked, network byte order
};

// The request packet of one call: ICMP header and 32 bytes of payload.
QByteArray EchoRequestPacket(const TEchoIdentity& identity);

// Whether a received ICMP message (behind its IP header when withIpHeader, as
// a raw socket hands it over) from `source` is the echo reply to the request
// of `identity`. A datagram socket's kernel writes its own identifier into the
// request, so without the IP header the identifier is not compared.
bool IsEchoReplyTo(const std::uint8_t* data, std::size_t length, bool withIpHeader,
                   std::uint32_t source, const TEchoIdentity& identity);
