// vardel-cli as a user runs it: what it prints and how it exits, with the
// real waits of a run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <memory>
#include <vector>

#include "support/child_signal.h"
#include "support/closed_port.h"
#include "support/tool_runner.h"

namespace {

// Starts vardel-cli as a child process and compares its exit status, stdout and stderr with exact
// texts, mostly for detect and program. Runs of program talk to a TDevsim on a loopback port or a
// pseudo-terminal; a test first checks that it started, and waits for its exit before reading the
// received image. RunCli serves where only the result counts, TRunningCli where a signal must come
// in mid-run, and TTestTerminal where the drawn screen matters. SuccessfulLanTranscript is shared
// and adapted by line index, so moving a line in it affects several tests.
std::string Text(const QStringList& lines) { return lines.join('\n').toStdString(); }

QProcessEnvironment EnvWithLanguage(const QString& lang) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // These variables take precedence over LANG, so a value inherited from the tester's own session
  // would otherwise decide the language.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
  env.insert("LANG", lang);
  return env;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString File(const QString& name, const QByteArray& bytes) {
    return WriteFile(dir_, name, bytes);
  }
  // Gives empty bytes when there is no file, which then differs from any image sent. Read it after
  // the simulator has exited, when the file is complete.
  QByteArray Received() const {
    QFile file(dir_.filePath("received.bin"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir dir_;
};

TEST_F(CliTest, DetectPrintsTheLabelAndTellsByItsExitCode) {
  // The code with the zero byte is built with its length, 4; from the bare pointer QByteArray
  // would stop at the zero and keep three bytes.
  struct {
    const char* Name;
    QByteArray Bytes;  // empty: no file at all
    int Exit;
    QString Out;
    QString Err;
  } const cases[] = {
      {"four-byte type", MakeImage(300, "VQN1"), 0, "Firmware for device type E", ""},
      {"two-byte type", MakeImage(300, "Zi"), 0, "Firmware for device type D", ""},
      {"zero byte in the code", MakeImage(300, QByteArray("GT2\0", 4)), 0,
       "Firmware for device type I", ""},
      {"ten bytes", "QeQeQeQeQe", 1, "File damaged",
       "error: Chosen file is invalid!\n"
       "error: %1: too short to hold a device-type signature (10 bytes)\n"},
      {"no signature", QByteArray(100, 'x'), 1, "Unknown signature",
       "error: Chosen file is invalid!\nerror: %1: no known device-type signature in it\n"},
      {"missing", {}, 1, "", "error: File read error\nerror: %1: no such file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case with bytes writes the same f.bin anew, while none.bin is never made.
    const QString path = c.Bytes.isEmpty() ? dir_.filePath("none.bin") : File("f.bin", c.Bytes);
    const TCliResult r = RunCli({"detect", "--lang", "EN", path});
    EXPECT_EQ(r.ExitCode, c.Exit);
    EXPECT_EQ(Text(r.OutLines), c.Out.toStdString());
    // The path takes the place of %1. An empty text has no place for it, and arg() would print a
    // warning, so it is left as it is.
    EXPECT_EQ(r.Err.toStdString(), (c.Err.isEmpty() ? c.Err : c.Err.arg(path)).toStdString());
  }
}

TEST_F(CliTest, LanguageFollowsTheOptionOrElseTheSystem) {
  const QString path = File("f.bin", MakeImage(300, "VQN1"));
  const QString polish = QString::fromUtf8("Firmware dla urządzenia typu E");
  const QString english = "Firmware for device type E";
  // The first two cases set the option against the system's language, so only the option can
  // explain the label. The last two leave it out: Polish follows the system, and German, which the
  // program does not offer, falls back to English.
  struct {
    QStringList Args;
    QString Lang;
    QString Label;
  } const cases[] = {
      {{"--lang", "PL"}, "en_US.UTF-8", polish},
      {{"--lang", "EN"}, "pl_PL.UTF-8", english},
      {{}, "pl_PL.UTF-8", polish},
      {{}, "de_DE.UTF-8", english},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lang.toStdString());
    const TCliResult r =
        RunCli(QStringList{"detect"} + c.Args + QStringList{path}, EnvWithLanguage(c.Lang));
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Text(r.OutLines), c.Label.toStdString());
  }
}

TEST_F(CliTest, ProgramOverLanSucceedsWithRealWaits) {
  const QByteArray image = MakeImage(5000, "VQN1");
  TDevsim sim({"--type", "VQN1", "--out", dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  const TCliResult r = RunCli({"program", "--lang", "EN", "--lan",
                               QString("127.0.0.1:%1").arg(sim.Port()), File("fw.bin", image)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_EQ(Text(r.OutLines), Text(SuccessfulLanTranscript));
  EXPECT_EQ(r.Err.toStdString(), "");
  // The simulator's result line and received file are looked at only once it has ended.
  ASSERT_EQ(sim.WaitForExit(), 0);
  EXPECT_TRUE(sim.ResultLine().contains("connections=2"));
  EXPECT_TRUE(Received() == image);
}

// A file whose name is no valid UTF-8 (made on a system in another encoding,
// copied from a stick) is read by its own bytes: detected and programmed,
// and journaled under its name with those bytes written as \xNN.
TEST_F(CliTest, AFileNameThatIsNotUtf8IsReadByItsBytes) {
  const QByteArray image = MakeImage(5000, "VQN1");
  // The bytes FF and FE occur in no UTF-8 text, so the path is built as bytes and opened with the
  // system call, not through a QString. The removal guard below keeps a pointer into this array,
  // which must therefore be declared before it and stay unchanged.
  const QByteArray name = QFile::encodeName(dir_.path()) + "/fw\xff\xfe.bin";
  {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, image.constData(), size_t(image.size())), ssize_t(image.size()));
    ::close(fd);
  }
  // QTemporaryDir would know the file only by its name as text.
  const std::unique_ptr<const char, void (*)(const char*)> removal(
      name.constData(), [](const char* path) { ::unlink(path); });
  TDevsim sim({"--type", "VQN1", "--out", dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With its data and settings in the test's folder the run starts with an empty journal, which
  // the count of one row below relies on, and the user's own files are left alone.
  env.insert("XDG_DATA_HOME", dir_.filePath("data"));
  env.insert("XDG_CONFIG_HOME", dir_.filePath("config"));
  env.remove("VARDEL_JOURNAL");
  // The name goes to the program as bytes: the shell makes it.
  const auto run = [&](const QString& arguments) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start("/bin/sh",
                  {"-c", "exec \"$0\" " + arguments + " \"$1/fw$(printf '\\377\\376').bin\"",
                   ToolPath("vardel-cli"), dir_.path()});
    process.waitForFinished(60000);
    return std::make_pair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() +
                                                                process.readAllStandardError()));
  };
  const auto detect = run("detect");
  EXPECT_EQ(detect.first, 0) << detect.second.toStdString();
  const auto program = run(QString("program --lang EN --lan 127.0.0.1:%1").arg(sim.Port()));
  EXPECT_EQ(program.first, 0) << program.second.toStdString();
  ASSERT_EQ(sim.WaitForExit(), 0);
  EXPECT_TRUE(Received() == image);
  const TCliResult journal = RunCli({"journal", "--json"}, env);
  // One row for two commands: the program run is journaled, the detect run before it is not.
  ASSERT_EQ(journal.OutLines.size(), 1) << journal.Err.toStdString();
  // The four backslashes are two in the JSON text, which stand for one in the path: the journal
  // holds the readable name fw\xFF\xFE.bin.
  EXPECT_TRUE(journal.OutLines[0].contains(
      QString("\"image_path\":\"%1/fw\\\\xFF\\\\xFE.bin\"").arg(dir_.path())))
      << journal.OutLines[0].toStdString();
}

TEST_F(CliTest, ProgramExitsOneWhenTheRunFails) {
  struct {
    QStringList SimArgs;
    // When false, the run is sent to a closed port instead of the simulator, which then runs
    // unused.
    bool Listening;
    QString LastLine;
  } const cases[] = {
      {{"--fault", "crc", "--at", "block:0"}, true, "Error has occured #9"},
      {{"--type", "GMTZ"}, true, "Error has occured #4"},
      {{}, false, "Error has occured #1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.LastLine.toStdString());
    TDevsim sim(c.SimArgs);
    ASSERT_TRUE(sim.Started());
    const TClosedPort closed;
    const QString target = QString("127.0.0.1:%1").arg(c.Listening ? sim.Port() : closed.Port());
    const TCliResult r = RunCli(
        {"program", "--lang", "EN", "--lan", target, File("fw.bin", MakeImage(5000, "VQN1"))});
    EXPECT_EQ(r.ExitCode, 1) << r.Err.toStdString();
    ASSERT_FALSE(r.OutLines.isEmpty());
    EXPECT_EQ(r.OutLines.last(), c.LastLine);
  }
}

// The simulator is there and listening, so an exit status of 2 comes from the firmware file and
// not from the target. The empty stdout shows that not even the first line of a run was printed.
TEST_F(CliTest, ProgramExitsTwoWhenACheckStopsItBeforeTheRun) {
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  const QString target = QString("127.0.0.1:%1").arg(sim.Port());
  struct {
    const char* Name;
    QStringList Args;
    QString Err;
  } const cases[] = {
      {"unknown signature",
       {"--lan", target, File("u.bin", QByteArray(100, 'x'))},
       "error: No memory for new object\n"},
      {"missing file",
       {"--lan", target, dir_.filePath("none.bin")},
       "error: File read error\nerror: No memory for new object\n"},
      {"too short",
       {"--lan", target, File("s.bin", "QeQeQeQeQe")},
       "error: Chosen file is invalid!\nerror: No memory for new object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult r = RunCli(QStringList{"program", "--lang", "EN"} + c.Args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty()) << Text(r.OutLines);
    EXPECT_EQ(r.Err.toStdString(), c.Err.toStdString());
  }
}

TEST_F(CliTest, ProgramRejectsMalformedCommandLines) {
  const QString file = File("fw.bin", MakeImage(300, "VQN1"));
  // The firmware file is good, so each refusal comes from the arguments: 256 is above the 255 an
  // address part can hold, 70000 above the highest port 65535, localhost is a name and not an
  // address, and ttyS0 is not of the form COMn. The rest give two targets, no target, an unknown
  // command and an unknown language.
  const QStringList cases[] = {
      {"program", "--lan", "127.0.0.256", file},
      {"program", "--lan", "127.0.0.1:70000", file},
      {"program", "--lan", "localhost", file},
      {"program", "--com", "ttyS0", file},
      {"program", "--lan", "127.0.0.1", "--lan", "127.0.0.1:2101", file},
      {"program", file},
      {"flash", file},
      {"detect", "--lang", "DE", file},
  };
  for (const QStringList& args : cases) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_FALSE(r.Err.isEmpty());
  }
}

TEST_F(CliTest, OverrideProgramsPastARejectedCode) {
  const QByteArray image = MakeImage(5000, "GMTZ");
  TDevsim sim({"--type", "VQN1", "--out", dir_.filePath("received.bin")});
  ASSERT_TRUE(sim.Started());
  const TCliResult r = RunCli({"program", "--override", "--lang", "EN", "--lan",
                               QString("127.0.0.1:%1").arg(sim.Port()), File("fw.bin", image)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  // The line names the type the device reported, VQN1, not the GMTZ of the file; with --override
  // the run goes on after it.
  EXPECT_TRUE(r.OutLines.contains("! INVALID DEVICE TYPE ! VQN1")) << Text(r.OutLines);
  ASSERT_EQ(sim.WaitForExit(), 0);
  EXPECT_TRUE(Received() == image);
}

TEST_F(CliTest, ProgramOverComThroughAPseudoTerminal) {
  const QByteArray image = MakeImage(5000, "Qe");
  TDevsim sim({"--type", "Qe", "--out", dir_.filePath("received.bin")}, true);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(QDir(dir_.path()).mkdir("ports"));
  // COM3 is only a link in the ports folder, so any device path, here the simulator's
  // pseudo-terminal, can be reached under a COM name.
  ASSERT_TRUE(QFile::link(sim.PtyPath(), dir_.filePath("ports/COM3")));

  const TCliResult r = RunCli({"program", "--lang", "EN", "--com", "COM3", "--ports-folder",
                               dir_.filePath("ports"), File("fw.bin", image)});

  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  // The transcript over COM differs from the one over LAN only in its third line. That line is
  // Polish under --lang EN too.
  QStringList expected = SuccessfulLanTranscript;
  expected[2] = "Otwieranie portu COM3";
  EXPECT_EQ(Text(r.OutLines), Text(expected));
  ASSERT_EQ(sim.WaitForExit(), 0) << sim.Transcript().toStdString();
  EXPECT_TRUE(Received() == image);
}

// ---- stopping and the progress line ----

// vardel-cli started with its output read as it comes.
class TRunningCli {
 public:
  explicit TRunningCli(const QStringList& args) {
    process_.start(ToolPath("vardel-cli"), args);
    // Waits for the start so that the process id is there for Signal.
    process_.waitForStarted(10000);
  }
  ~TRunningCli() {
    // A failed ASSERT leaves the test while the program may still be running; it is ended here so
    // that it does not outlive the test.
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }
  // Waits until stdout holds the text.
  bool WaitForOutput(const QString& text, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    // Everything read is kept in out_, so a text that arrives in two pieces is still found and
    // OutLines later has the output from its beginning. Each wait is at most 100 ms, so the time
    // limit is checked often.
    while (!out_.contains(text.toUtf8()) && clock.elapsed() < ms) {
      process_.waitForReadyRead(100);
      out_ += process_.readAllStandardOutput();
    }
    return out_.contains(text.toUtf8());
  }
  bool Signal(int number) { return SignalChild(process_.processId(), number); }
  // The exit status, -1 when it did not end within ms or ended by a signal.
  int Finish(int ms) {
    if (!process_.waitForFinished(ms)) return -1;
    // Takes in what came after the last WaitForOutput, such as the closing lines of a stopped run;
    // call OutLines after this.
    out_ += process_.readAllStandardOutput();
    // A process killed by a signal has no exit code of its own, so 130 can only come from a
    // program that caught the signal and ended by itself.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  QStringList OutLines() const {
    QStringList lines = QString::fromUtf8(out_).split('\n');
    // The newline at the end of the output leaves an empty last piece: "a\nb\n" splits into a, b
    // and an empty string.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
  }

 private:
  QProcess process_;
  QByteArray out_;
};

TEST_F(CliTest, SignalStopsTheRunWithItsLinesAndExits130) {
  // Both signals must give 130, which is 128 plus the number of SIGINT; SIGTERM does not get a
  // status of its own.
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    // A device in its bootloader leaves the type query unanswered for 10 s.
    TDevsim sim({"--in-bootloader"});
    ASSERT_TRUE(sim.Started());
    TRunningCli cli({"program", "--lang", "EN", "--lan", QString("127.0.0.1:%1").arg(sim.Port()),
                     File("fw.bin", MakeImage(5000, "VQN1"))});
    // This is the last line printed before the wait for the device's answer, so the signal arrives
    // during that wait.
    ASSERT_TRUE(cli.WaitForOutput("Checking the device firmware..."));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(cli.Signal(number));
    EXPECT_EQ(cli.Finish(5000), 130);
    // Far less than the 10 s of the query, which shows that the signal cuts the wait short and the
    // program does not sit it out.
    EXPECT_LT(clock.elapsed(), 2000);
    // The four lines printed before the signal, then the closing lines of a stopped run, and
    // nothing twice.
    EXPECT_EQ(Text(cli.OutLines()), Text(SuccessfulLanTranscript.mid(0, 4) + StoppedTail));
  }
}

// A pseudo-terminal of a given width that the test reads as a terminal would
// show it.
class TTestTerminal {
 public:
  explicit TTestTerminal(int columns) : columns_(columns) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. The other end can be
    // opened by its path only after grantpt and unlockpt.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) < 0 || ::unlockpt(master_) < 0) return;
    path_ = QString::fromLocal8Bit(::ptsname(master_));
    // The size is set before the program starts, so the program finds this width when it asks the
    // terminal.
    const winsize size{24, quint16(columns), 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  ~TTestTerminal() {
    if (master_ >= 0) ::close(master_);
  }
  bool Ok() const { return master_ >= 0; }
  const QString& Path() const { return path_; }

  // Reads what has come until nothing more comes for quietMs.
  void Drain(int quietMs = 200) {
    pollfd line{master_, POLLIN, 0};
    char buffer[4096];
    // Ends when quietMs pass without data, or when only a hang-up is reported because the
    // program's end is closed. Bytes still waiting at a hang-up are read first, as POLLIN stays
    // set for them.
    while (::poll(&line, 1, quietMs) > 0 && (line.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      raw_.append(buffer, int(n));
    }
  }
  const QByteArray& Raw() const { return raw_; }

  // The rows as a terminal of this width shows them once everything is
  // drawn: printable bytes, CR, LF, erase to the end of the row (ESC [ K),
  // cursor up (ESC [ A) and to a column (ESC [ n G), with the wait before
  // wrapping that a character in the last column leaves.
  QStringList Screen() const {
    // Each call replays all bytes from the start on an empty screen, so it can be repeated after a
    // further Drain.
    std::vector<QByteArray> rows(1);
    int row = 0, column = 0;
    bool wrapNext = false;
    // Makes the row exist and fills it with blanks to the full width, so that any column can be
    // written or erased by its index.
    const auto cell = [&]() -> QByteArray& {
      if (int(rows.size()) <= row) rows.resize(size_t(row) + 1);
      QByteArray& r = rows[size_t(row)];
      if (r.size() < columns_) r.append(QByteArray(columns_ - int(r.size()), ' '));
      return r;
    };
    for (int i = 0; i < raw_.size(); ++i) {
      const char c = raw_[i];
      if (c == '\r') {
        column = 0;
        wrapNext = false;
      } else if (c == '\n') {
        // LF alone keeps the column. The return to the left comes from the terminal driver, which
        // by default turns the program's newline into CR LF.
        ++row;
        wrapNext = false;
      } else if (c == '\033' && i + 1 < raw_.size() && raw_[i + 1] == '[') {
        int j = i + 2;
        int number = 0;
        bool hasNumber = false;
        // ESC [ 2 A gives the number 2 and the command A, two rows up but not above the first.
        // Without digits hasNumber stays false, and A and G take 1.
        while (j < raw_.size() && std::isdigit(uchar(raw_[j]))) {
          number = number * 10 + (raw_[j++] - '0');
          hasNumber = true;
        }
        const char command = j < raw_.size() ? raw_[j] : '?';
        if (command == 'K')
          cell().replace(column, columns_ - column, QByteArray(columns_ - column, ' '));
        if (command == 'A') row = std::max(0, row - (hasNumber ? number : 1));
        // Columns count from 1 in the sequence and from 0 here: ESC [ 5 G goes to index 4. A
        // number beyond the width stops at the last column.
        if (command == 'G') column = std::min(columns_, hasNumber ? number : 1) - 1;
        // Moving the cursor cancels a pending wrap; erasing does not move it and leaves the wrap
        // pending.
        if (command != 'K') wrapNext = false;
        // Leaves i on the command letter, which the loop then steps over. Sequences with other
        // commands are skipped without effect.
        i = j;
      } else {
        // On 30 columns the 30th character only marks the wrap, and the 31st carries it out. If a
        // newline follows the 30th instead, the cursor goes down one row and not two, so a line
        // that fills its row leaves no empty row below.
        if (wrapNext) {
          ++row;
          column = 0;
          wrapNext = false;
        }
        // Each byte takes one cell, so the columns are right for ASCII text only.
        cell()[column] = c;
        if (column == columns_ - 1)
          wrapNext = true;
        else
          ++column;
      }
    }
    QStringList screen;
    // Drops the blanks that cell() filled in, and leading ones as well. Empty rows between others
    // stay, those at the end are removed below.
    for (const QByteArray& r : rows) screen << QString::fromUtf8(r).trimmed();
    while (!screen.isEmpty() && screen.last().isEmpty()) screen.removeLast();
    return screen;
  }

 private:
  int columns_;
  int master_ = -1;
  QString path_;
  QByteArray raw_;
};

// The log lines as a terminal of this width shows them.
QStringList Wrapped(const QStringList& lines, int columns) {
  QStringList rows;
  // 32 dots on 30 columns give rows of 30 and 2, and a line of exactly 30 gives one row. The test
  // for 0 lets an empty line still give one empty row.
  for (const QString& line : lines)
    for (int at = 0; at == 0 || at < line.size(); at += columns) rows << line.mid(at, columns);
  return rows;
}

TEST_F(CliTest, ProgressLineOnAStderrTerminalOnly) {
  // 32 blocks: on 30 columns the dots fill a row and go on to the next.
  const QByteArray image = MakeImage(130000, "VQN1");
  for (const bool sharedWithStdout : {false, true}) {
    SCOPED_TRACE(sharedWithStdout);
    // 30 columns: the banners fill their rows exactly; 100: the whole
    // progress line fits.
    const int columns = sharedWithStdout ? 30 : 100;
    TTestTerminal terminal(columns);
    ASSERT_TRUE(terminal.Ok());
    TDevsim sim({"--type", "VQN1"});
    ASSERT_TRUE(sim.Started());
    QProcess cli;
    // Both streams open the same terminal by its path in the shared case; otherwise stdout stays
    // on QProcess's pipe and is read from there below.
    cli.setStandardErrorFile(terminal.Path(), QIODevice::Append);
    if (sharedWithStdout) cli.setStandardOutputFile(terminal.Path(), QIODevice::Append);
    cli.start(ToolPath("vardel-cli"),
              {"program", "--lang", "EN", "--lan", QString("127.0.0.1:%1").arg(sim.Port()),
               File("fw.bin", image)});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 0);
    terminal.Drain();
    const QString raw = QString::fromUtf8(terminal.Raw());
    // Drawn while the blocks went: the stage, the figures, the rate.
    EXPECT_TRUE(raw.contains("Sending ")) << raw.toStdString();
    // 130000 bytes are 126.95 KiB, shown as 127. In 32 blocks of 4 KiB, 124 KiB is the figure
    // after 31 of them, so the line must have been redrawn up to the last block.
    EXPECT_TRUE(raw.contains(" %, 124 / 127 KiB")) << raw.toStdString();
    // The rate is looked for only at the width where the whole progress line fits.
    if (columns == 100) EXPECT_TRUE(raw.contains(" KiB/s, ")) << raw.toStdString();
    QStringList transcript = SuccessfulLanTranscript;
    // One dot for each block sent.
    transcript[7] = QString(32, '.');
    if (sharedWithStdout) {
      // Once the run is over the terminal shows the log and nothing else.
      EXPECT_EQ(Text(terminal.Screen()), Text(Wrapped(transcript, columns)));
    } else {
      // Cuts off the empty piece that the split leaves after the last newline.
      EXPECT_EQ(Text(QString::fromUtf8(cli.readAllStandardOutput()).split('\n').mid(0, 10)),
                Text(transcript));
      // The progress line was drawn, as the raw bytes show, and must have been erased again,
      // leaving stderr's terminal blank.
      EXPECT_TRUE(terminal.Screen().isEmpty()) << Text(terminal.Screen());
    }
  }
}

}  // namespace
