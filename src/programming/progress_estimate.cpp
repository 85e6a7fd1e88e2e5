/*
 * Turns a run's progress reports into a smoothed send rate, a time left and the texts that show
 * them. Add keeps time and byte samples while the stage is Blocks; the rate is the distance
 * between the oldest and newest sample, and the time left follows from it. ProgressTexts reads the
 * estimate without changing it.
 */
#include "programming/progress_estimate.h"

#include <QStringList>
#include <cmath>

#include "lang/ulngstrings.h"

namespace {

// A rate from one block alone swings with that block; two give a first
// average worth showing.
constexpr int BlocksBeforeRate = 2;

QString Kib(qint64 bytes, bool roundUp) {
  return QString::number(roundUp ? (bytes + 1023) / 1024 : bytes / 1024);
}

// Minutes round up: 61 seconds left gives (61 + 59) / 60 = 2.
QString LeftText(double kibPerSecond, qint64 secondsLeft) {
  const QString rate = QString::number(kibPerSecond, 'f', 1);
  if (secondsLeft >= 60) return Msg(MsgRateMinutes).arg(rate).arg((secondsLeft + 59) / 60);
  return Msg(MsgRateSeconds).arg(rate).arg(secondsLeft);
}

}  // namespace

TProgressEstimate::TProgressEstimate(int window) : window_(window < 1 ? 1 : window) {}

void TProgressEstimate::Add(const TRunProgress& progress, qint64 nowMs) {
  // Entering Blocks records a sample before a block is done, the baseline the first block is timed
  // from.
  const bool entersBlocks = progress.stage == TRunStage::Blocks && last_.stage != TRunStage::Blocks;
  const bool blockDone = progress.blocksSent > last_.blocksSent;
  last_ = progress;
  if (progress.stage != TRunStage::Blocks) {
    samples_.clear();
    return;
  }
  // A repeated report without a new block would move the newest time but not its bytes, and so
  // lower the rate.
  if (!entersBlocks && !blockDone) return;
  samples_.push_back({nowMs, progress.bytesSent});
  // The window spans `window_` blocks: one sample more than that.
  while (int(samples_.size()) > window_ + 1) samples_.pop_front();
}

// The strict time comparison keeps BytesPerSecond from dividing by zero when the samples share one
// millisecond.
bool TProgressEstimate::HasRate() const {
  return last_.blocksSent >= BlocksBeforeRate && samples_.size() >= 2 &&
         samples_.back().atMs > samples_.front().atMs;
}

double TProgressEstimate::BytesPerSecond() const {
  if (!HasRate()) return 0;
  const double bytes = double(samples_.back().bytes - samples_.front().bytes);
  return bytes * 1000.0 / double(samples_.back().atMs - samples_.front().atMs);
}

qint64 TProgressEstimate::SecondsLeft() const {
  const double rate = BytesPerSecond();
  if (rate <= 0) return -1;
  return qint64(std::ceil(double(last_.totalBytes - last_.bytesSent) / rate));
}

QString TProgressTexts::Line() const {
  QStringList figures;
  for (const QString* part : {&percent, &amount, &rate})
    if (!part->isEmpty()) figures << *part;
  if (figures.isEmpty()) return stage;
  return stage + QLatin1Char(' ') + figures.join(QStringLiteral(", "));
}

TProgressTexts ProgressTexts(const TProgressEstimate& estimate) {
  const TRunProgress& p = estimate.Last();
  TProgressTexts texts;
  texts.stage = StageText(p.stage);
  if (p.stage != TRunStage::Blocks || p.totalBytes <= 0) return texts;
  texts.percent = Msg(MsgPercent).arg(p.bytesSent * 100 / p.totalBytes);
  texts.amount = Msg(MsgKibOfTotal).arg(Kib(p.bytesSent, false), Kib(p.totalBytes, true));
  if (estimate.HasRate())
    texts.rate = LeftText(estimate.BytesPerSecond() / 1024.0, estimate.SecondsLeft());
  return texts;
}
