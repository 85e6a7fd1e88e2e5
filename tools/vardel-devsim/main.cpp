// vardel-devsim: plays one device of the family on loopback TCP or on a
// pseudo-terminal, so that the loader can be tried and tested without hardware.

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>

#include "channel.h"
#include "device.h"

namespace {

const char* const Description = R"(Plays the device side of the bootloader protocol.

The device starts in its application firmware: it answers the type query
"ChAnGe" with its type code and the boot switch "StArT" with AA AA, then
restarts into its bootloader (on TCP it drops the connection and treats the
next one as the bootloader). The bootloader answers "BoOt", the size frame,
each block header and each block with AA AA after checking their XOR bytes and
block checksums (CC CC when a check fails, FE FE for sizes and lengths out of
range). After the last block the image goes to --out and the simulator exits 0;
it exits 1 when the peer went away before the image was complete.
On exit one line "RESULT ok|incomplete connections=N frames=N received=N"
goes to stdout.

With --pace BAUD every byte the device sends goes out in a write of its own,
10 bit times (start, 8 data, stop) at BAUD after the one before, as from a
device on a serial line or behind a serial device server; what it receives is
taken as fast as it comes.

Faults (--fault KIND[:ARG] --at WHERE), played once:
  crc, range, flash     reply CC CC, FE FE or 65 65
  single, unknown       reply a lone AA, or 11 22
  silent                no reply
  late[:MS]             the right reply after MS ms (default 1500)
  drop                  the line goes dead instead of a reply (a pty is removed)
  code-split[:MS]       01 00 c0 c1, pause MS (default 300), c2 c3
  code-short[:MS]       01 00 c0, pause MS (default 300), c1, nothing more
  code-late[:MS]        01 00, pause MS (default 1500), the 4 code bytes
  refuse-reconnect      after "StArT" no further connection is taken
  preload:HEX           these bytes wait on the first connection (--at boot:
                        on the connection after the boot switch)
WHERE is a frame number in the session (1 = the first frame) or a name:
  typequery, start, boot, size, header:K, block:K (K counts blocks from 0),
  lastheader, lastblock.)";

QByteArray TypeCodeFrom(const QCommandLineParser& args, QString& error) {
  QByteArray code = args.isSet("type-hex") ? QByteArray::fromHex(args.value("type-hex").toLatin1())
                                           : args.value("type").toLatin1();
  if (code.size() != 2 && code.size() != 4) error = "the type code must have 2 or 4 bytes";
  return code;
}

// 0 without --pace; -1 when its value is not a line rate.
int PaceFrom(const QCommandLineParser& args) {
  if (!args.isSet("pace")) return 0;
  bool ok = false;
  const int baud = args.value("pace").toInt(&ok);
  return ok && baud > 0 ? baud : -1;
}

int Fail(const QString& text) {
  std::fprintf(stderr, "vardel-devsim: %s\n", qPrintable(text));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vardel-devsim");
  QCoreApplication::setApplicationVersion(VARDEL_VERSION);
  std::signal(SIGPIPE, SIG_IGN);

  QCommandLineParser args;
  args.setApplicationDescription(Description);
  args.addHelpOption();
  args.addVersionOption();
  args.addOptions({
      {"tcp", "Listen on 127.0.0.1:PORT; 0 picks a free port. Prints LISTENING <port>.", "PORT"},
      {"pty", "Serve a new pseudo-terminal. Prints PTY <path>."},
      {"type", "Type code reported: 2 characters (2-byte form) or 4 (4-byte form); default VQN1.",
       "CODE", "VQN1"},
      {"type-hex", "Type code as hex bytes, e.g. 47543200.", "HEX"},
      {"in-bootloader", "Start in the bootloader: silent to the type query."},
      {"out", "Write the received image to FILE.", "FILE"},
      {"keep-going", "Keep serving after an image or a failed session."},
      {"fault", "Play a fault (see above).", "KIND"},
      {"at", "Frame the fault strikes (see above).", "WHERE"},
      {"verbose", "Log every frame and reply to stderr."},
      {"lifetime", "Exit (status 3) after SEC seconds whatever happens.", "SEC"},
      {"pace", "Send at the pace of a serial line of BAUD, one byte a write.", "BAUD"},
  });
  args.process(app);

  if (args.isSet("tcp") == args.isSet("pty")) return Fail("give exactly one of --tcp and --pty");
  TDeviceOptions options;
  QString error;
  options.TypeCode = TypeCodeFrom(args, error);
  if (error.isEmpty()) error = ParseFault(args.value("fault"), args.value("at"), options.Fault);
  if (!error.isEmpty()) return Fail(error);
  const int baud = PaceFrom(args);
  if (baud < 0) return Fail("bad line rate " + args.value("pace"));
  options.InBootloader = args.isSet("in-bootloader");
  options.OutPath = args.value("out");
  options.KeepGoing = args.isSet("keep-going");
  options.Verbose = args.isSet("verbose");
  if (args.isSet("lifetime")) {
    std::signal(SIGALRM, [](int) { _exit(3); });
    alarm(args.value("lifetime").toUInt());
  }

  std::unique_ptr<IChannel> channel;
  if (args.isSet("tcp")) {
    auto tcp = std::make_unique<TTcpChannel>();
    bool ok = false;
    const int port = args.value("tcp").toInt(&ok);
    if (!ok || port < 0 || port > 65535) return Fail("bad port " + args.value("tcp"));
    error = tcp->Listen(port);
    if (!error.isEmpty()) return Fail(error);
    std::printf("LISTENING %d\n", tcp->Port());
    channel = std::move(tcp);
  } else {
    auto pty = std::make_unique<TPtyChannel>();
    error = pty->Open();
    if (!error.isEmpty()) return Fail(error);
    std::printf("PTY %s\n", qPrintable(pty->SlavePath()));
    channel = std::move(pty);
  }
  std::fflush(stdout);
  if (baud > 0) channel = std::make_unique<TPacedChannel>(std::move(channel), baud);
  return TDevice(options, *channel).Run();
}
