/*
 * Sets up and runs a throwaway PostgreSQL cluster for tests. The constructor checks its needs,
 * writes the password files, hands the folder to user 65534, runs initdb, then picks an address
 * and port and starts the server. A failed step leaves its reason in problem_ and ends the setup.
 * Commands pass through Run, which drops root first. Stop and Start reuse data_, host_ and port_,
 * so a URL stays valid across a restart, and running_ tells the destructor whether a server is
 * left to stop.
 */
#include "support/postgres_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include "support/own_loopback.h"

namespace {

const QString Bin = QStringLiteral("/usr/lib/postgresql/15/bin/");
constexpr int Nobody = 65534;

// A port of `host` that is free now. The server binds it a moment later, and
// again after each restart: on an address of the server's own, no connection
// of another program (they come from 127.0.0.1) can hold it meanwhile.
int FreePort(const QString& host) {
  // Port 0 lets the system choose; the probe closes on return, which releases the port for the
  // server. A result of 0 means the address could not be listened on.
  QTcpServer probe;
  if (!probe.listen(QHostAddress(host), 0)) return 0;
  return probe.serverPort();
}

// A first start may still meet a listener on every address that took the
// port; it then tries another address and port.
constexpr int StartAttempts = 5;

// Changes the folder itself, then its entries, calling itself for each subfolder. The first
// failure ends the walk, leaving entries already visited with their new owner.
bool ChownTree(const QString& path) {
  if (::chown(QFile::encodeName(path).constData(), Nobody, Nobody) != 0) return false;
  for (const QString& entry :
       QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString child = path + '/' + entry;
    if (QFileInfo(child).isDir()
            ? !ChownTree(child)
            : ::chown(QFile::encodeName(child).constData(), Nobody, Nobody) != 0)
      return false;
  }
  return true;
}

}  // namespace

TPostgresServer::TPostgresServer() {
  if (!QFile::exists(Bin + "initdb")) {
    problem_ = "PostgreSQL 15 is not installed (" + Bin + "initdb)";
    return;
  }
  // Both chown to another user and setpriv's change of user need root.
  if (::geteuid() != 0) {
    problem_ = "the test starts the server as user 65534 and needs root for that";
    return;
  }
  dir_.setAutoRemove(true);
  data_ = dir_.path() + "/data";
  QFile pw(dir_.path() + "/server-password");
  pw.open(QIODevice::WriteOnly);
  pw.write("journal-secret\n");
  pw.close();
  QFile pass(PasswordFile());
  pass.open(QIODevice::WriteOnly);
  // Host, port and database are wildcards because the address and port are chosen later and may
  // change between attempts. The user must match initdb's -U, and the password the one in
  // server-password.
  pass.write("*:*:*:vardel:journal-secret\n");
  pass.close();
  // libpq ignores a password file that group or others can access.
  pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  // The folder is the server's; the client's password file stays root's.
  if (!ChownTree(dir_.path()) ||
      ::chown(QFile::encodeName(PasswordFile()).constData(), 0, 0) != 0 ||
      ::chmod(QFile::encodeName(dir_.path()).constData(), 0755) != 0) {
    problem_ = "cannot hand the folder to user 65534";
    return;
  }
  QString output;
  if (!Run(
          {Bin + "initdb", "-D", data_, "-U", "vardel", "--auth=scram-sha-256",
           "--pwfile=" + dir_.path() + "/server-password", "--locale=C", "-E", "UTF8", "--no-sync"},
          &output)) {
    problem_ = "initdb failed: " + output;
    return;
  }
  // Each attempt takes a new address and port. Only a log that mentions a failed bind leads to
  // another try; any other failure ends the loop at once.
  for (int attempt = 0; attempt < StartAttempts && !running_; ++attempt) {
    host_ = OwnLoopbackAddress();
    port_ = FreePort(host_);
    if (!Start() && !LogSays("could not bind")) break;
  }
  if (!running_) problem_ = "the server did not start: see " + dir_.path() + "/server.log";
}

TPostgresServer::~TPostgresServer() {
  // The server must stop before dir_, destroyed after this body, removes the files it uses.
  if (running_) Stop();
}

QString TPostgresServer::Url(const QString& db, const QString& user) const {
  return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host_).arg(port_).arg(db);
}

bool TPostgresServer::LogSays(const QString& text) const {
  QFile log(dir_.path() + "/server.log");
  return log.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(log.readAll()).contains(text);
}

qint64 TPostgresServer::Pid() const {
  QFile file(data_ + "/postmaster.pid");
  if (!file.open(QIODevice::ReadOnly)) return 0;
  // The first line of postmaster.pid is the process id; an empty line converts to 0.
  return file.readLine().trimmed().toLongLong();
}

QString TPostgresServer::PasswordFile() const { return dir_.path() + "/pgpass"; }

bool TPostgresServer::Run(const QStringList& command, QString* output) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "C");
  env.insert("HOME", dir_.path());
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(dir_.path());
  process.setProcessChannelMode(QProcess::MergedChannels);
  // The "--" ends setpriv's own options, so that -D and the like reach the command.
  QStringList args{QStringLiteral("--reuid=%1").arg(Nobody),
                   QStringLiteral("--regid=%1").arg(Nobody), "--clear-groups", "--"};
  process.start("/usr/bin/setpriv", args + command);
  // Two minutes outlast pg_ctl's own 60-second limit in Start, so pg_ctl reports its failure
  // first.
  const bool ended = process.waitForFinished(120000);
  if (output) *output = QString::fromLocal8Bit(process.readAll());
  return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool TPostgresServer::Start() {
  // The Unix socket goes into the test's folder, which user 65534 can write. Without fsync writes
  // are faster, and the data need not outlive the machine.
  const QString options =
      QStringLiteral("-p %1 -h %2 -k %3 -c fsync=off").arg(port_).arg(host_, dir_.path());
  running_ = Run({Bin + "pg_ctl", "-D", data_, "-l", dir_.path() + "/server.log", "-o", options,
                  "-w", "-t", "60", "start"});
  return running_;
}

bool TPostgresServer::Stop() {
  // An immediate stop skips the shutdown checkpoint; the next Start recovers from the write-ahead
  // log.
  const bool stopped = Run({Bin + "pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"});
  // After a failed stop running_ stays true, so the destructor tries again.
  if (stopped) running_ = false;
  return stopped;
}
