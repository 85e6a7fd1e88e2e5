#pragma once
// The journal window's reader (TJournalReader, journal/journal_reading.h) on
// a thread of its own. Requests are queued to it and answered on the
// window's thread; a request older than the newest one asked for (Latest())
// is skipped unread.

#include <QObject>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

#include "app/shared/call_queue.h"
#include "journal/journal_format.h"
#include "journal/journal_reading.h"
#include "journal/journal_summary.h"

class QThread;

Q_DECLARE_METATYPE(TJournalPage)
Q_DECLARE_METATYPE(TJournalSummary)

class TJournalReadWorker : public QObject {
  Q_OBJECT
 public:
  TJournalReadWorker();
  ~TJournalReadWorker() override;

  // From the window's thread: what the next requests read.
  void SetSource(const TJournalSource& source);
  void RequestPage(quint64 generation, bool append, const TJournalFilter& filter);
  // Answered by LogRead; not at all before the reader has a journal.
  void RequestLog(quint64 ticket, const QString& id, bool shared);
  // The log handed to `answer` on the window's thread when it is read
  // (empty when it cannot be).
  void RequestLog(const QString& id, bool shared, std::function<void(const QString& log)> answer);
  // The charts' figures; a request older than the newest is skipped unread.
  void RequestSummary(quint64 ticket, const TJournalFilter& filter, TSummaryBy by);
  void SetLatest(quint64 generation) { latest_ = generation; }

 Q_SIGNALS:
  void PageRead(const TJournalPage& page);
  void LogRead(quint64 ticket, const QString& id, const QString& log);
  void SummaryRead(const TJournalSummary& summary);

 private:
  QThread* thread_ = nullptr;
  TCallQueue* toReader_ = nullptr;          // runs on that thread
  TCallQueue toWindow_;                     // runs on the window's thread
  std::unique_ptr<TJournalReader> reader_;  // made and used on that thread
  std::atomic<quint64> latest_{0};
  std::atomic<quint64> latestSummary_{0};
};
