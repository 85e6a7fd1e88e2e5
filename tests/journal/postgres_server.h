#pragma once
// A PostgreSQL 15 server of the test's own: a cluster made by initdb in a
// temporary folder, run by pg_ctl as the unprivileged user 65534 (the server
// refuses root) on a free port of 127.0.0.1, with password authentication;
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
  // postgresql://USER@127.0.0.1:PORT/DB
  QString Url(const QString& db = QStringLiteral("postgres"), const QString& user = QStringLiteral("vardel")) const;
  // The postmaster's process id (for pausing it), 0 when unknown.
  qint64 Pid() const;
  // The password file's path for PGPASSFILE.
  QString PasswordFile() const;

  bool Stop();
  bool Start();

 private:
  bool Run(const QStringList& command, QString* output = nullptr);

  QTemporaryDir dir_;
  QString data_;
  int port_ = 0;
  QString problem_;
  bool running_ = false;
};
