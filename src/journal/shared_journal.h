#pragma once
// The journal shared by many stations: a PostgreSQL database through Qt SQL
// (QPSQL). Records reach it from each station's local journal; the run's id
// is the key, so a record sent twice is kept once. The schema is made on
// first use. Every value is bound, none is written into a statement's text.
//
// An object is one connection and belongs to the thread that made it.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "journal/journal_format.h"
#include "journal/journal_url.h"
#include "journal/run_record.h"

class TLocalJournal;

// How long a connection attempt may take, in seconds.
constexpr int SharedConnectTimeoutS = 2;

class TSharedJournal {
 public:
  explicit TSharedJournal(const TJournalUrl& url);
  ~TSharedJournal();
  TSharedJournal(const TSharedJournal&) = delete;
  TSharedJournal& operator=(const TSharedJournal&) = delete;

  // Connects and makes the schema when it is not there yet.
  bool Open();
  const QString& Error() const { return error_; }

  // Every record in one transaction; records the server has already are left
  // as they are. The ids of the records sent.
  bool Insert(const std::vector<TRunRecord>& records);
  std::optional<std::vector<TRunRecord>> Select(const TJournalFilter& filter);

 private:
  bool Fail(const QString& why);
  bool PrepareSchema();
  void Close();

  TJournalUrl url_;
  QString connection_;
  QString error_;
  bool open_ = false;
};

// Sends the local journal's waiting records to the shared journal, oldest
// first, and marks them sent. The number sent, or none with the error.
std::optional<int> SendWaitingRecords(TLocalJournal& local, const TJournalUrl& url, QString* error);
