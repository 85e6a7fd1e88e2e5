// vardel-devsim: plays one device of the family on loopback TCP or on a
// pseudo-terminal, so that the loader can be tried and tested without hardware.

#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "channel.h"
#include "device.h"
#include "line.h"

namespace {

// Printed by --help ahead of the option list. Several option texts in main point to its paragraphs
// (Fleets above, A line above), so headings, defaults and option names must be kept in step with
// the table there.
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
  chatter               bytes without end instead of the reply, until the
                        peer leaves
  type:CODE             the type query answered with CODE (2 or 4 characters)
WHERE is a frame number in the session (1 = the first frame) or a name:
  typequery, start, boot, size, header:K, block:K (K counts blocks from 0),
  lastheader, lastblock.

Fleets (--count K): K independent devices, each on its own thread, on the
ports PORT to PORT+K-1 (with --tcp 0 on K free ports) or on K pseudo-terminals;
one LISTENING or PTY line each, in device order. With --out DIR/ (a folder:
the trailing slash) each device writes its image to DIR/<port>.bin (DIR/pts-N.bin
on a pseudo-terminal). A fault goes to every device, or with --device I to the
device I only (0 = the first port); --fault, --at and --device may be repeated,
the n-th of each going together. Every device ends with its own RESULT line,
which then ends in port=<port> (pty=<path>); the simulator exits when all have
ended, 0 when every one received its image, 1 otherwise.

A line (--line N): N devices brought onto one jig one after the other, as on a
production line. The jig stays empty for --arrive MS (default 2000) before each
device; a device stays --leave-after MS (default 1000) after its session ended
(its image received, or its run failed in the bootloader), at most --stay MS
in all when given, and is then taken off. After its image a device restarts:
on TCP the port takes no connection for --restart-ms MS (default 300). With
--glitch-after K, once at the K-th connection after its image a device's port
takes no connection for --glitch-ms MS while it stays on the jig. With
--refuse-every K every K-th device refuses its first block (CC CC); it is then
taken off and put back once, and takes the image the second time. On TCP the
port is closed while the jig is empty; with --pty each device gets a new
pseudo-terminal, reached through the link --link PATH while it is there.
Printed on stdout: LISTENING <port> or PTY <link>, then ARRIVE <n>, IMAGE <n>,
FAILED <n>, GLITCH <n>, LEAVE <n> as they happen, and last "RESULT line devices=N
seatings=S images=I failed=F"; exit 0 when every device took its image.
With --stay-in-bootloader a device whose run failed in its bootloader stays
there, silent to the type query, instead of starting its old application
again. With --server (TCP) a serial device server stands in front of the jig:
its port takes connections while the jig is empty as well, and nothing answers
on them.

After a complete image a lone device exits (with --keep-going it answers as
its application again at once). With --boot-ms MS it restarts into its new
firmware instead: its line drops for MS ms (on TCP the port takes no
connection; a pseudo-terminal is gone, its --link with it, and comes back as a
new one that the link points at), and then it answers the type query again;
it ends (RESULT ok) once the first peer of its new firmware has gone, unless
--keep-going. With --boot-type CODE the new firmware reports CODE instead of
the device's type; with --no-boot it never starts: the line drops for good and
the simulator exits 0 (RESULT ok). On a line (--line) each device restarts
after --restart-ms (above); --boot-type and --no-boot apply to each device
there, a device whose firmware does not start being taken off at once.)";

// --type-hex wins over --type, whose default keeps the code from being empty when neither is
// given. fromHex skips characters that are not hex digits, so only the resulting length is judged:
// 47543200 gives four bytes and passes. The code is returned even when error is set, and the
// caller has to look at error first.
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
  // toInt yields 0 for text it cannot read, which alone would look like no pacing; ok tells the
  // two apart.
  return ok && baud > 0 ? baud : -1;
}

// --boot-ms, --boot-type, --no-boot: what the device does after its image.
QString TakeBoot(const QCommandLineParser& args, TDeviceOptions& options) {
  // Returns an error text, empty on success. The options may be partly filled when it fails, which
  // does no harm as main then quits.
  const bool line = args.isSet("line");
  if (args.isSet("boot-ms")) {
    if (line) return "--line restarts its devices after --restart-ms, not --boot-ms";
    bool ok = false;
    options.BootMs = args.value("boot-ms").toInt(&ok);
    // 0 is a valid time and still means a restart into the new firmware; the -1 that
    // TDeviceOptions starts with is what stands for no restart.
    if (!ok || options.BootMs < 0) return "bad --boot-ms " + args.value("boot-ms");
  }
  // On a line BootMs keeps its -1, because TDevice::Run handles a finished image there before it
  // looks at BootMs and restarts after RestartMs instead. Both cases start a new firmware, so both
  // may choose its type or keep it from starting.
  const bool restarts = line || options.BootMs >= 0;
  if ((args.isSet("boot-type") || args.isSet("no-boot")) && !restarts)
    return "--boot-type and --no-boot go with --boot-ms or --line";
  if (args.isSet("boot-type") && args.isSet("no-boot")) return "--boot-type or --no-boot, not both";
  options.NoBoot = args.isSet("no-boot");
  if (args.isSet("boot-type")) {
    options.BootTypeCode = args.value("boot-type").toLatin1();
    if (options.BootTypeCode.size() != 2 && options.BootTypeCode.size() != 4)
      return "the --boot-type code must have 2 or 4 bytes";
  }
  return {};
}

// Status 2 marks bad arguments or a line that could not be opened, apart from 1 for a missing
// image and 3 for an expired --lifetime.
int Fail(const QString& text) {
  std::fprintf(stderr, "vardel-devsim: %s\n", qPrintable(text));
  return 2;
}

// One device of the simulator and the line it is served on.
struct TMember {
  // Owned here, while TDevice only refers to it. The members must therefore outlive the devices,
  // and RunDevices joins its threads before it returns.
  std::unique_ptr<IChannel> Channel;
  QString Label;  // its port, or its pseudo-terminal's path
  QString Field;  // what ends its RESULT line in a fleet
  // Appended to --out when that ends in a slash, so that the devices of a fleet do not write over
  // each other's image.
  QString FileName;
};

// A fault together with the fleet device it is meant for; OptionsOf matches Device against the
// member's index.
struct TFaultChoice {
  TFault Fault;
  int Device = -1;  // -1: every device
};

// The faults of --fault, --at and --device; in a fleet the n-th of each belong
// together, a lone device plays the last --fault at the last --at.
QString ParseFaults(const QCommandLineParser& args, int count, std::vector<TFaultChoice>& faults) {
  if (!args.isSet("count")) {
    if (args.isSet("device")) return "--device needs --count";
    // The entry keeps Device at -1, which OptionsOf applies to the lone device. It is added even
    // without --fault, and ParseFault then gets empty texts.
    faults.emplace_back();
    return ParseFault(args.value("fault"), args.value("at"), faults.back().Fault);
  }
  // values() keeps the order of the command line, and that order alone ties the n-th --fault to
  // the n-th --at and --device.
  const QStringList kinds = args.values("fault");
  const QStringList ats = args.values("at");
  const QStringList devices = args.values("device");
  // A single fault may leave out --device and then goes to every device. Several faults must each
  // name one, since otherwise it would be open which of them a device plays.
  if (kinds.size() <= 1) {
    if (ats.size() > 1 || devices.size() > 1) return "one --at and one --device for each --fault";
    if (kinds.isEmpty() && !devices.isEmpty()) return "--device needs --fault";
  } else if (ats.size() != kinds.size() || devices.size() != kinds.size()) {
    return "with several --fault, give each its own --at and --device";
  }
  // Runs at least once, so that an --at without any --fault still reaches ParseFault. value(i)
  // gives an empty string past the end of a list, where devices[i] would not, hence the size test
  // below.
  for (qsizetype i = 0; i < qMax<qsizetype>(kinds.size(), 1); ++i) {
    TFaultChoice choice;
    const QString error = ParseFault(kinds.value(i), ats.value(i), choice.Fault);
    if (!error.isEmpty()) return error;
    if (i < devices.size()) {
      bool ok = false;
      choice.Device = devices[i].toInt(&ok);
      if (!ok || choice.Device < 0 || choice.Device >= count)
        return QString("--device takes 0 to %1").arg(count - 1);
      // Checks against the choices accepted so far: --device 0 given twice is refused at the
      // second one. Without this the later fault would silently replace the earlier in OptionsOf.
      for (const TFaultChoice& other : faults)
        if (other.Device == choice.Device)
          return QString("device %1 is given two faults").arg(choice.Device);
    }
    faults.push_back(choice);
  }
  return {};
}

QString OpenTcpMembers(const QString& portText, const QString& bind, int count,
                       std::vector<TMember>& members) {
  bool ok = false;
  const int first = portText.toInt(&ok);
  // The last port must fit as well: for 1000 devices 64536 is the highest first port, as 64536 +
  // 999 = 65535. For port 0 there is no range to check, because each device gets a free port of
  // its own.
  if (!ok || first < 0 || first > 65535 || (first > 0 && first + count - 1 > 65535))
    return "bad port " + portText;
  for (int i = 0; i < count; ++i) {
    auto tcp = std::make_unique<TTcpChannel>();
    // On failure the channels opened so far stay in members and their LISTENING lines are already
    // printed; main then ends with status 2 and none of them is served.
    const QString error = tcp->Listen(first == 0 ? 0 : first + i, bind);
    if (!error.isEmpty()) return error;
    std::printf("LISTENING %d\n", tcp->Port());
    // Read before the channel is moved into members, since tcp is empty from then on. Port() is
    // asked rather than computed because with port 0 only the channel knows the number.
    const QString port = QString::number(tcp->Port());
    members.push_back({std::move(tcp), port, "port=" + port, port + ".bin"});
  }
  return {};
}

QString OpenPtyMembers(int count, const QString& link, std::vector<TMember>& members) {
  for (int i = 0; i < count; ++i) {
    auto pty = std::make_unique<TPtyChannel>();
    QString error = pty->Open();
    // One link can name only one terminal, so main admits --link only when count is 1. An empty
    // text means no link was wanted.
    if (error.isEmpty() && !link.isEmpty()) error = pty->Link(link);
    if (!error.isEmpty()) return error;
    const QString path = pty->SlavePath();
    std::printf("PTY %s\n", qPrintable(path));
    // /dev/pts/5 keeps its image in pts-5.bin.
    const QString file = path.section('/', -2).replace('/', '-') + ".bin";
    members.push_back({std::move(pty), path, "pty=" + path, file});
  }
  return {};
}

// Makes a copy per device, so that each marks its own fault as fired and changes its own type code
// without touching those of the other threads.
TDeviceOptions OptionsOf(const TDeviceOptions& common, const TMember& member, int index,
                         const std::vector<TFaultChoice>& faults, bool fleet) {
  TDeviceOptions options = common;
  for (const TFaultChoice& choice : faults)
    if (choice.Device < 0 || choice.Device == index) options.Fault = choice.Fault;
  // --out DIR/ names a folder that takes one image per device.
  if (options.OutPath.endsWith('/')) options.OutPath += member.FileName;
  // Follows --count being given, not the number of devices: --count 1 still ends its RESULT line
  // in port= or pty=, while a lone device leaves both fields empty.
  if (fleet) {
    options.Name = member.Label;
    options.ResultField = member.Field;
  }
  return options;
}

// Each device serves on a thread of its own; the simulator ends with the last.
int RunDevices(const TDeviceOptions& common, std::vector<TMember>& members,
               const std::vector<TFaultChoice>& faults, bool fleet) {
  // A single device runs on the calling thread and its own exit code is handed through.
  if (members.size() == 1)
    return TDevice(OptionsOf(common, members[0], 0, faults, fleet), *members[0].Channel).Run();
  // Sized before the first thread starts, so each thread writes only its own element and the
  // vector never moves under them. That is why no lock is needed.
  std::vector<int> exits(members.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < members.size(); ++i) {
    // i is captured by value because the loop goes on changing it while the thread starts. The
    // rest is captured by reference and lives until after the joins.
    threads.emplace_back([&, i] {
      exits[i] =
          TDevice(OptionsOf(common, members[i], int(i), faults, fleet), *members[i].Channel).Run();
    });
  }
  // All threads are joined before exits is read. The joins are needed in any case: destroying a
  // std::thread that is still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  for (int exit : exits)
    if (exit != 0) return 1;
  return 0;
}

// --line: its numbers, then the line itself.
int PlayLine(const QCommandLineParser& args, const TDeviceOptions& device, int baud) {
  // --keep-going would do nothing here, as TDevice::Run handles SessionEnded before it looks at
  // KeepGoing. Refusals on a line are chosen with --refuse-every, and the number of devices with
  // --line itself.
  if (args.isSet("count") || args.isSet("fault") || args.isSet("keep-going"))
    return Fail("--line goes without --count, --fault and --keep-going");
  TLineOptions line;
  // Ties each option to the field it fills and the least value it may have. Only the device count
  // must be at least 1; for the others 0 has a meaning, such as no stay limit or no glitch.
  const struct {
    const char* name;
    int* value;
    int least;
  } numbers[] = {{"line", &line.devices, 1},
                 {"arrive", &line.arriveMs, 0},
                 {"leave-after", &line.leaveAfterMs, 0},
                 {"stay", &line.stayMs, 0},
                 {"restart-ms", &line.restartMs, 0},
                 {"refuse-every", &line.refuseEvery, 0},
                 {"glitch-after", &line.glitchAfter, 0},
                 {"glitch-ms", &line.glitchMs, 0}};
  // Options not given are read too, and value() then yields the default from the table in main. A
  // number added here therefore needs a default there, or its empty text is refused as bad.
  for (const auto& number : numbers) {
    bool ok = false;
    *number.value = args.value(number.name).toInt(&ok);
    if (!ok || *number.value < number.least)
      return Fail(QString("bad --%1 %2").arg(number.name, args.value(number.name)));
  }
  line.pty = args.isSet("pty");
  line.server = args.isSet("server");
  if (line.server && line.pty) return Fail("--server goes with --line --tcp");
  line.link = args.value("link");
  // One comparison catches both mistakes: --pty without a link (true == true) and --tcp with one
  // (false == false).
  if (line.pty == line.link.isEmpty())
    return Fail("--link goes with --line --pty, and it needs one");
  if (!line.pty) {
    bool ok = false;
    // 0 is let through; TLine::FindPort then picks one free port and keeps it for every device of
    // the line.
    line.port = args.value("tcp").toInt(&ok);
    if (!ok || line.port < 0 || line.port > 65535) return Fail("bad port " + args.value("tcp"));
    line.bind = args.value("bind");
  }
  return RunLine(device, line, baud);
}

}  // namespace

// Checks the arguments first and opens channels last, so a bad option is reported before any
// LISTENING or PTY line appears. A line branches off to PlayLine, which opens a channel per
// device; otherwise all channels are opened here and handed to RunDevices.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("vardel-devsim");
  QCoreApplication::setApplicationVersion(VARDEL_VERSION);
  // Without this, writing to a connection the peer has closed would kill the process; now the
  // write fails and the device can go on to its next peer.
  std::signal(SIGPIPE, SIG_IGN);

  QCommandLineParser args;
  args.setApplicationDescription(Description);
  args.addHelpOption();
  args.addVersionOption();
  // A default given here shows in value() but not in isSet(), so the code can still tell whether
  // the user gave the option. Entries without a value name are plain switches.
  args.addOptions({
      {"tcp", "Listen on TCP PORT (of --bind); 0 picks a free port. Prints LISTENING <port>.",
       "PORT"},
      {"bind",
       "Listen on the IPv4 address ADDR instead of 127.0.0.1 (any of 127.0.0.0/8 reaches "
       "this machine, so several devices can share one port).",
       "ADDR", "127.0.0.1"},
      {"pty", "Serve a new pseudo-terminal. Prints PTY <path>."},
      {"count", "Play K independent devices (see Fleets above).", "K"},
      {"type", "Type code reported: 2 characters (2-byte form) or 4 (4-byte form); default VQN1.",
       "CODE", "VQN1"},
      {"type-hex", "Type code as hex bytes, e.g. 47543200.", "HEX"},
      {"in-bootloader", "Start in the bootloader: silent to the type query."},
      {"out", "Write the received image to FILE (DIR/: to DIR/<port>.bin).", "FILE"},
      {"keep-going", "Keep serving after an image or a failed session."},
      {"block-write-ms", "Take MS milliseconds to write each block, as flash does.", "MS"},
      {"fault", "Play a fault (see above).", "KIND"},
      {"at", "Frame the fault strikes (see above).", "WHERE"},
      {"device", "The device of a fleet that plays the fault (from 0).", "I"},
      {"verbose", "Log every frame and reply to stderr."},
      {"lifetime", "Exit (status 3) after SEC seconds whatever happens.", "SEC"},
      {"pace", "Send at the pace of a serial line of BAUD, one byte a write.", "BAUD"},
      {"line", "Play a line of N devices on one jig (see A line above).", "N"},
      {"arrive", "--line: the jig stays empty MS before each device.", "MS", "2000"},
      {"leave-after", "--line: a device leaves MS after its session.", "MS", "1000"},
      {"stay", "--line: a device leaves after MS on the jig at most.", "MS", "0"},
      {"restart-ms", "--line: off the line MS while restarting after its image.", "MS", "300"},
      {"refuse-every", "--line: every K-th device refuses its first block once.", "K", "0"},
      {"glitch-after", "--line: at the K-th connection after its image a device drops off once.",
       "K", "0"},
      {"glitch-ms", "--line: off the line MS in that glitch.", "MS", "0"},
      {"stay-in-bootloader", "--line: a device whose run failed in its bootloader stays there."},
      {"server",
       "--line --tcp: a serial device server: the port takes connections while the jig is empty."},
      {"boot-ms", "After its image restart into the new firmware, off the line MS.", "MS"},
      {"boot-type", "The new firmware reports CODE (2 or 4 characters).", "CODE"},
      {"no-boot", "After its image the new firmware never starts: the line drops for good."},
      {"link", "--pty: the by-id style link to the device's terminal (--line: to each one's).",
       "PATH"},
  });
  // Handles --help, --version and unknown options itself and does not return in those cases.
  args.process(app);

  // Equal means both or neither was given, and both are refused.
  if (args.isSet("tcp") == args.isSet("pty")) return Fail("give exactly one of --tcp and --pty");
  bool ok = true;
  const int count = args.isSet("count") ? args.value("count").toInt(&ok) : 1;
  // Each device of a fleet gets a thread of its own, so the limit also bounds the number of
  // threads. ok starts as true and stays so when --count is absent.
  if (!ok || count < 1 || count > 1000) return Fail("--count takes 1 to 1000");
  TDeviceOptions options;
  QString error;
  options.TypeCode = TypeCodeFrom(args, error);
  std::vector<TFaultChoice> faults;
  // Skipped when the type code was already wrong, so that its message is not overwritten.
  if (error.isEmpty()) error = ParseFaults(args, count, faults);
  if (!error.isEmpty()) return Fail(error);
  const int baud = PaceFrom(args);
  if (baud < 0) return Fail("bad line rate " + args.value("pace"));
  // ok is known to be true at this point, since a bad --count has returned above; it can turn
  // false only through this option's own text.
  options.BlockWriteMs = args.isSet("block-write-ms") ? args.value("block-write-ms").toInt(&ok) : 0;
  if (!ok || options.BlockWriteMs < 0) return Fail("bad --block-write-ms");
  options.InBootloader = args.isSet("in-bootloader");
  options.StaysInBootloader = args.isSet("stay-in-bootloader");
  if ((options.StaysInBootloader || args.isSet("server")) && !args.isSet("line"))
    return Fail("--stay-in-bootloader and --server go with --line");
  error = TakeBoot(args, options);
  if (!error.isEmpty()) return Fail(error);
  options.OutPath = args.value("out");
  options.KeepGoing = args.isSet("keep-going");
  options.Verbose = args.isSet("verbose");
  if (args.isSet("lifetime")) {
    // A signal handler may call only a few functions, and _exit is one of them: it ends the
    // process at once, without flushing streams or running destructors. It is set before the line
    // or the devices start, so it covers both.
    std::signal(SIGALRM, [](int) { _exit(3); });
    alarm(args.value("lifetime").toUInt());
  }

  if (args.isSet("line")) return PlayLine(args, options, baud);

  std::vector<TMember> members;
  if (args.isSet("bind") && !args.isSet("tcp")) return Fail("--bind goes with --tcp");
  if (args.isSet("link") && (!args.isSet("pty") || count != 1))
    return Fail("--link goes with --pty and one device");
  error = args.isSet("tcp") ? OpenTcpMembers(args.value("tcp"), args.value("bind"), count, members)
                            : OpenPtyMembers(count, args.value("link"), members);
  // Comes before the devices serve, and before the error check: a program that reads stdout
  // through a pipe must learn the ports or paths before it can connect.
  std::fflush(stdout);
  if (!error.isEmpty()) return Fail(error);
  // Done after opening, because the port and the path are asked from the concrete channel types.
  // The wrapper takes over the channel and is put in its place in the member.
  if (baud > 0) {
    for (TMember& member : members)
      member.Channel = std::make_unique<TPacedChannel>(std::move(member.Channel), baud);
  }
  return RunDevices(options, members, faults, args.isSet("count"));
}
