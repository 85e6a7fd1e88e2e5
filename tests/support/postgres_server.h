#pragma once
// A PostgreSQL 15 server of the test's own: a cluster made by initdb in a
// temporary folder, run by pg_ctl as the unprivileged user 65534 (the server
// refuses root) on a free port of a loopback address of its own (see
// own_loopback.h: it keeps its port while stopped), with password authentication;
// the client's password lives in a libpq password file of the test's own
// (PGPASSFILE). Stopped and removed when the object goes.

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

class TPostgresServer {
 public:
  TPostgresServer();
  ~TPostgresServer();
  TPostgresServer(const TPostgresServer&) = delete;
  TPostgresServer& operator=(const TPostgresServer&) = delete;

  // Empty when the server runs; otherwise why not.
  const QString& Problem() const { return problem_; }
  int Port() const { return port_; }
  // The loopback address it listens on (127.A.B.C).
  const QString& Host() const { return host_; }
  // postgresql://USER@HOST:PORT/DB
  QString Url(const QString& db = QStringLiteral("postgres"),
              const QString& user = QStringLiteral("vardel")) const;
  // The postmaster's process id (for pausing it), 0 when unknown.
  qint64 Pid() const;
  // The password file's path for PGPASSFILE.
  QString PasswordFile() const;

  bool Stop();
  bool Start();

 private:
  bool Run(const QStringList& command, QString* output = nullptr);
  bool LogSays(const QString& text) const;

  QTemporaryDir dir_;
  QString data_;
  QString host_;
  int port_ = 0;
  QString problem_;
  bool running_ = false;
};
