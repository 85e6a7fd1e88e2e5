#include "app/journal_window/journal_reader.h"

#include <QThread>
#include <future>
#include <utility>

TJournalReadWorker::TJournalReadWorker() {
  qRegisterMetaType<TJournalPage>();
  qRegisterMetaType<TJournalSummary>();
  thread_ = new QThread;
  thread_->setObjectName(QStringLiteral("journal reader"));
  toReader_ = new TCallQueue(thread_);
  thread_->start();
}

// The reader's connections go on the thread they were made on; a statement
// under way ends within the shared journal's time-outs.
TJournalReadWorker::~TJournalReadWorker() {
  latest_ = ~quint64(0);
  // Waited for by the promise as well: the thread checker does not see the
  // wait for a thread's end, and the reader is ours again after it.
  std::promise<void> closed;
  toReader_->Post([this, &closed] {
    reader_.reset();
    QThread::currentThread()->quit();
    closed.set_value();
  });
  closed.get_future().wait();
  thread_->wait();
  delete toReader_;
  delete thread_;
}

void TJournalReadWorker::SetSource(const TJournalSource& source) {
  toReader_->Post([this, source] { reader_ = std::make_unique<TJournalReader>(source); });
}

void TJournalReadWorker::RequestPage(quint64 generation, bool append,
                                     const TJournalFilter& filter) {
  toReader_->Post([this, generation, append, filter] {
    // Typing asks again before an earlier answer is read: that one is of no use.
    if (generation < latest_ || !reader_) return;
    TJournalPage page = reader_->ReadPage(filter);
    page.generation = generation;
    page.append = append;
    toWindow_.Post([this, page = std::move(page)] { Q_EMIT PageRead(page); });
  });
}

// Without a journal there is no log to show, and no box for it.
void TJournalReadWorker::RequestLog(quint64 ticket, const QString& id, bool shared) {
  toReader_->Post([this, ticket, id, shared] {
    if (!reader_) return;
    toWindow_.Post([this, ticket, id, log = reader_->ReadLog(id, shared)] {
      Q_EMIT LogRead(ticket, id, log);
    });
  });
}

void TJournalReadWorker::RequestLog(const QString& id, bool shared,
                                    std::function<void(const QString& log)> answer) {
  toReader_->Post([this, id, shared, answer = std::move(answer)] {
    QString log = reader_ ? reader_->ReadLog(id, shared) : QString();
    toWindow_.Post([answer, log = std::move(log)] { answer(log); });
  });
}

void TJournalReadWorker::RequestSummary(quint64 ticket, const TJournalFilter& filter,
                                        TSummaryBy by) {
  latestSummary_ = ticket;
  toReader_->Post([this, ticket, filter, by] {
    if (ticket < latestSummary_ || !reader_) return;
    TJournalSummary summary = reader_->ReadSummary(filter, by);
    summary.ticket = ticket;
    toWindow_.Post([this, summary = std::move(summary)] { Q_EMIT SummaryRead(summary); });
  });
}
