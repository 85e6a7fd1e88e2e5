/*
 * Plays a device that is programmed over a line: an application that answers a type query and a
 * boot switch, and a bootloader that takes a size, then headers and blocks in turn. Run takes one
 * peer at a time from the channel, and the TStep that ServeConnection returns tells it whether to
 * go on, restart or end. The frame handlers cut their bytes out of pending_, number the frame with
 * NextPoint and reply through Answer, where a planned fault can replace the reply. Boot state,
 * image and counters outlive a connection.
 */
#include "device.h"

#include <QSaveFile>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr quint32 MaxImageSize = 64u * 1024 * 1024;
constexpr int FullBlockLength = 4096;
constexpr int PeerCloseWaitMs = 5000;
// A chattering device sends this many bytes every few milliseconds.
constexpr int ChatterBytes = 64;
constexpr int ChatterPauseMs = 2;

const QByteArray Ack("\xAA\xAA", 2);
const QByteArray CrcError("\xCC\xCC", 2);
const QByteArray RangeError("\xFE\xFE", 2);
const QByteArray FlashError("\x65\x65", 2);

QString Hex(const QByteArray& bytes) {
  if (bytes.size() > 16) return QString("%1 bytes").arg(bytes.size());
  return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

quint32 BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const uchar*>(p);
  return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | u[3];
}

QByteArray ReplyOfFault(FaultKind kind) {
  switch (kind) {
    case FaultKind::Crc:
      return CrcError;
    case FaultKind::Range:
      return RangeError;
    case FaultKind::Flash:
      return FlashError;
    case FaultKind::Single:
      return QByteArray("\xAA", 1);
    case FaultKind::Unknown:
      return QByteArray("\x11\x22", 2);
    default:
      return {};
  }
}

// Separates the faults that Answer plays from those played in OnTypeQuery, OnBootSwitch and
// SendPreloadIfDue. A new kind meant for Answer must be listed here too, or the normal reply goes
// out.
bool ChangesReply(FaultKind kind) {
  switch (kind) {
    case FaultKind::Crc:
    case FaultKind::Range:
    case FaultKind::Flash:
    case FaultKind::Single:
    case FaultKind::Unknown:
    case FaultKind::Silent:
    case FaultKind::Late:
    case FaultKind::Drop:
    case FaultKind::Chatter:
      return true;
    default:
      return false;
  }
}

}  // namespace

// XORs the bytes together, each shifted left by its index modulo 25, so the largest shift is 24
// and no bit is lost. Bytes 01 02 give 1 ^ (2 << 1) = 5; byte 25 is unshifted again.
quint32 DeviceBlockChecksum(const char* data, int count) {
  quint32 sum = 0;
  for (int j = 0; j < count; ++j) sum ^= quint32(static_cast<uchar>(data[j])) << (j % 25);
  return sum;
}

// The options are copied because a run changes them: faults get marked as fired and TypeCode may
// be replaced. The channel is only referred to and must outlive the device.
TDevice::TDevice(const TDeviceOptions& options, IChannel& channel)
    : options_(options), channel_(channel), inBootloader_(options.InBootloader) {
  clock_.start();
}

// Counts connections only after an image was written, and strikes once. With GlitchAfter 3 the
// first two return false; at the third Run restarts the channel instead of serving it.
bool TDevice::GlitchDue() {
  if (options_.GlitchAfter <= 0 || glitched_ || imagesWritten_ == 0) return false;
  if (++connectionsSinceImage_ < options_.GlitchAfter) return false;
  glitched_ = true;
  return true;
}

// On a line (SessionEnded set) the loop is left only when WaitForPeer returns false, and no RESULT
// line is printed. A lone device can also leave through Finish.
int TDevice::Run() {
  while (channel_.WaitForPeer()) {
    if (GlitchDue()) {
      if (options_.Glitched) options_.Glitched();
      channel_.Restart(options_.GlitchMs);
      continue;
    }
    const TStep end = ServeConnection();
    if (end == TStep::ImageDone) {
      AwaitPeerClose();
      if (options_.SessionEnded) {
        inBootloader_ = false;
        failureTold_ = false;
        options_.SessionEnded(true);
        if (options_.NoBoot) {
          Log("the new firmware does not start");
          channel_.GoOffLine();
          continue;
        }
        channel_.Restart(options_.RestartMs);
        StartNewFirmware();
        continue;
      }
      if (options_.NoBoot) {
        Log("the new firmware does not start");
        channel_.GoOffLine();
        return Finish(0, "ok");
      }
      if (options_.BootMs >= 0) {
        Log(QString("restarting, off the line for %1 ms").arg(options_.BootMs));
        channel_.Boot(options_.BootMs);
        inBootloader_ = false;
        booted_ = true;
        StartNewFirmware();
        continue;
      }
      if (!options_.KeepGoing) return Finish(0, "ok");
      inBootloader_ = false;  // the new firmware starts
      continue;
    }
    if (end == TStep::Rebooting) {
      channel_.Reboot();
      continue;
    }
    // The program closes and reopens its port around the boot switch.
    if (rebooting_) continue;
    if (options_.SessionEnded) {
      // A run that failed in the bootloader: the bootloader gives up and the
      // old application starts again. Anything else was a look at the device.
      if (inBootloader_ && !failureTold_) {
        Log("session failed");
        if (options_.StaysInBootloader)
          failureTold_ = true;  // later sessions are looks, or tries again
        else
          inBootloader_ = false;
        options_.SessionEnded(false);
      }
      continue;
    }
    // The new firmware was looked at (a confirmation asks once it answers).
    if (booted_ && !options_.KeepGoing) return Finish(0, "ok");
    Log("peer gone before the image was complete");
    if (!options_.KeepGoing) return Finish(1, "incomplete");
  }
  if (options_.SessionEnded) return imagesWritten_ > 0 ? 0 : 1;
  return imagesWritten_ > 0 ? Finish(0, "ok") : Finish(1, "incomplete");
}

void TDevice::StartNewFirmware() {
  if (!options_.BootTypeCode.isEmpty()) options_.TypeCode = options_.BootTypeCode;
  Log("new firmware started, type " + QString::fromLatin1(options_.TypeCode));
}

// Leftover bytes of an earlier peer are dropped and the bootloader wants its greeting again, so a
// transfer cannot resume on a new connection. image_ keeps its bytes until OnSize accepts a new
// size.
TDevice::TStep TDevice::ServeConnection() {
  ++connections_;
  pending_.clear();
  if (inBootloader_) stage_ = TStage::Greeting;
  Log(QString("connection %1, %2")
          .arg(connections_)
          .arg(inBootloader_ ? "bootloader" : "application"));
  SendPreloadIfDue();
  for (;;) {
    const TStep step = inBootloader_ ? ServeBootloader() : ServeApplication();
    if (step != TStep::Continue) return step;
  }
}

void TDevice::SendPreloadIfDue() {
  TFault& fault = options_.Fault;
  if (fault.Kind != FaultKind::Preload || fault.Fired) return;
  if (fault.PreloadsAfterBootSwitch() && !rebooting_) return;
  fault.Fired = true;
  Log("-> preload " + Hex(fault.Preload));
  Send(fault.Preload);
}

TDevice::TStep TDevice::ServeApplication() {
  QString word;
  if (!ScanFor({"ChAnGe", "StArT"}, word)) return TStep::PeerLeft;
  return word == "ChAnGe" ? OnTypeQuery() : OnBootSwitch();
}

TDevice::TStep TDevice::ServeBootloader() {
  switch (stage_) {
    case TStage::Greeting: {
      // A bootloader stays silent to anything but its greeting (the type query among it).
      QString word;
      if (!ScanFor({"BoOt"}, word)) return TStep::PeerLeft;
      return OnGreeting();
    }
    case TStage::Size:
      return OnSize();
    case TStage::Header:
      return OnHeader();
    case TStage::Block:
      return OnBlock();
  }
  return TStep::PeerLeft;
}

// A two-byte code goes out bare, a longer one behind 01 00: VQN1 becomes 01 00 56 51 4E 31. Type
// reply faults are played before Answer, which would ignore them and send the normal reply.
TDevice::TStep TDevice::OnTypeQuery() {
  const TFramePoint point = NextPoint("typequery");
  Log("<- ChAnGe");
  TFault& fault = options_.Fault;
  if (fault.IsTypeReplyFault() && fault.Matches(point)) {
    fault.Fired = true;
    PlayTypeReplyFault();
    return TStep::Continue;
  }
  const QByteArray& code = options_.TypeCode;
  const QByteArray reply = code.size() == 2 ? code : QByteArray("\x01\x00", 2) + code;
  return AfterAnswer(Answer(point, reply));
}

void TDevice::PlayTypeReplyFault() {
  const QByteArray head("\x01\x00", 2);
  const QByteArray& code = options_.TypeCode;
  const int pause = options_.Fault.DelayMs;
  switch (options_.Fault.Kind) {
    case FaultKind::CodeSplit:
      Send(head + code.left(2));
      Pause(pause);
      Send(code.mid(2));
      break;
    case FaultKind::CodeShort:
      Send(head + code.left(1));
      Pause(pause);
      Send(code.mid(1, 1));
      break;
    case FaultKind::OtherType: {
      const QByteArray& other = options_.Fault.OtherTypeCode;
      Send(other.size() == 2 ? other : head + other);
      break;
    }
    default:  // CodeLate
      Send(head);
      Pause(pause);
      Send(code);
      break;
  }
}

// The device switches only if its acknowledgement was really sent. When a fault replaces it, the
// application goes on waiting for commands.
TDevice::TStep TDevice::OnBootSwitch() {
  const TFramePoint point = NextPoint("start");
  Log("<- StArT");
  TFault& fault = options_.Fault;
  const bool refuse = fault.Kind == FaultKind::RefuseReconnect && fault.Matches(point);
  // Gone before the acknowledgement goes out: however late this simulator
  // runs on a busy machine, the program's next attempt finds no device.
  if (refuse) channel_.Unplug();
  const TAnswer answer = Answer(point, Ack);
  if (answer != TAnswer::Given) return AfterAnswer(answer);
  inBootloader_ = true;
  stage_ = TStage::Greeting;
  // Stays set until OnGreeting, so a peer that leaves in between is not taken for a failed
  // session.
  rebooting_ = true;
  if (refuse) RefuseNextConnection();
  return TStep::Rebooting;
}

void TDevice::RefuseNextConnection() {
  options_.Fault.Fired = true;
  // Let the program read the acknowledgement and close its side first: a
  // pseudo-terminal loses unread bytes when its master goes away.
  AwaitPeerClose();
  Log("no longer taking connections");
  channel_.StopAccepting();
}

// rebooting_ is cleared even if a fault replaces the reply: from here on a peer that leaves has
// failed its run. Without a real acknowledgement the bootloader scans for BoOt again.
TDevice::TStep TDevice::OnGreeting() {
  const TFramePoint point = NextPoint("boot");
  rebooting_ = false;
  Log("<- BoOt");
  const TAnswer answer = Answer(point, Ack);
  if (answer == TAnswer::Given) stage_ = TStage::Size;
  return AfterAnswer(answer);
}

// Four big-endian size bytes and their XOR: 00 00 10 04 14 announces 4100 bytes. The check byte is
// judged first, so a damaged frame gets CC CC even when its size is out of range too.
TDevice::TStep TDevice::OnSize() {
  if (!Fill(5)) return TStep::PeerLeft;
  const QByteArray frame = Take(5);
  const TFramePoint point = NextPoint("size");
  const quint32 size = BigEndian32(frame.constData());
  const char check = frame[0] ^ frame[1] ^ frame[2] ^ frame[3];
  QByteArray verdict = Ack;
  if (check != frame[4])
    verdict = CrcError;
  else if (size == 0 || size > MaxImageSize)
    verdict = RangeError;
  Log(QString("<- size %1 (%2)").arg(size).arg(Hex(frame)));
  const TAnswer answer = Answer(point, verdict);
  // In any other case the stage stays at Size and the peer can send the size again on the same
  // connection.
  if (answer == TAnswer::Given && verdict == Ack) {
    imageSize_ = size;
    image_.clear();
    image_.reserve(static_cast<qsizetype>(size));
    blockIndex_ = 0;
    stage_ = TStage::Header;
  }
  return AfterAnswer(answer);
}

// Two big-endian length bytes and their XOR. An image of 4100 bytes needs 10 00 10 for 4096 bytes,
// then 00 04 04 for the last 4; a second 10 00 10 would exceed what remains and get FE FE.
TDevice::TStep TDevice::OnHeader() {
  if (!Fill(3)) return TStep::PeerLeft;
  const QByteArray frame = Take(3);
  const int length = (static_cast<uchar>(frame[0]) << 8) | static_cast<uchar>(frame[1]);
  const qint64 remaining = qint64(imageSize_) - image_.size();
  const TFramePoint point = NextPoint("header", blockIndex_, length == remaining);
  QByteArray verdict = Ack;
  if ((frame[0] ^ frame[1]) != frame[2]) {
    verdict = CrcError;
  } else if (length == 0 || length > FullBlockLength || length > remaining ||
             (length < FullBlockLength && length != remaining)) {
    // Only the image's last block may be shorter than a full one.
    verdict = RangeError;
  }
  Log(QString("<- header %1: %2 bytes (%3)").arg(blockIndex_).arg(length).arg(Hex(frame)));
  const TAnswer answer = Answer(point, verdict);
  if (answer == TAnswer::Given && verdict == Ack) {
    blockLength_ = length;
    stage_ = TStage::Block;
  }
  return AfterAnswer(answer);
}

// After a refusal stage_ and blockLength_ are unchanged, so the next bytes are read as the same
// block again, without a new header.
TDevice::TStep TDevice::OnBlock() {
  if (!Fill(blockLength_ + 4)) return TStep::PeerLeft;
  const QByteArray frame = Take(blockLength_ + 4);
  const bool last = blockLength_ == qint64(imageSize_) - image_.size();
  const TFramePoint point = NextPoint("block", blockIndex_, last);
  const bool sumOk = DeviceBlockChecksum(frame.constData(), blockLength_) ==
                     BigEndian32(frame.constData() + blockLength_);
  Log(QString("<- block %1: %2 bytes, checksum %3")
          .arg(blockIndex_)
          .arg(blockLength_)
          .arg(sumOk ? "ok" : "WRONG"));
  if (sumOk && options_.BlockWriteMs > 0) Pause(options_.BlockWriteMs);
  QByteArray verdict = sumOk ? Ack : CrcError;
  // Decided before Answer plays the fault. If the acknowledgement will be replaced, the peer may
  // send the block again, and keeping it now would put it into the image twice.
  const bool keep = sumOk && !ReplyFaultAt(point);
  if (keep) image_.append(frame.constData(), blockLength_);
  // The image is written before the reply, so AA AA for the last block also vouches for the file.
  // On failure the block comes off again, so that a repeated one can be appended.
  if (keep && last && !WriteImage()) {
    image_.chop(blockLength_);
    verdict = FlashError;
  }
  const TAnswer answer = Answer(point, verdict);
  if (answer != TAnswer::Given || verdict != Ack) return AfterAnswer(answer);
  ++blockIndex_;
  stage_ = TStage::Header;
  return last ? TStep::ImageDone : TStep::Continue;
}

// QSaveFile replaces the target only on commit, so a failed write leaves an earlier file at
// OutPath as it was. Without OutPath the image is merely counted.
bool TDevice::WriteImage() {
  ++imagesWritten_;
  if (options_.OutPath.isEmpty()) return true;
  QSaveFile file(options_.OutPath);
  if (file.open(QIODevice::WriteOnly) && file.write(image_) == image_.size() && file.commit()) {
    Log(QString("image of %1 bytes written to %2").arg(image_.size()).arg(options_.OutPath));
    return true;
  }
  std::fprintf(stderr, "vardel-devsim: cannot write %s: %s\n", qPrintable(options_.OutPath),
               qPrintable(file.errorString()));
  --imagesWritten_;
  return false;
}

// Gives the peer time to read the last reply and close. Each read gets only the time left, so a
// peer that keeps sending cannot stretch the wait.
void TDevice::AwaitPeerClose() {
  QElapsedTimer waited;
  waited.start();
  char buffer[4096];
  while (waited.elapsed() < PeerCloseWaitMs) {
    const int n = channel_.Read(buffer, sizeof buffer, int(PeerCloseWaitMs - waited.elapsed()));
    if (n < 0) return;
    if (n > 0) Log(QString("ignored %1 bytes").arg(n));
  }
}

// Call this once per received frame: the count runs on over connections, and faults can be placed
// by it.
TFramePoint TDevice::NextPoint(const QString& name, int index, bool last) {
  return TFramePoint{++frames_, name, index, last};
}

bool TDevice::ReplyFaultAt(const TFramePoint& point) const {
  const TFault& fault = options_.Fault;
  return ChangesReply(fault.Kind) && fault.Kind != FaultKind::Late && fault.Matches(point);
}

// Callers advance their stage only on Given, which means the device's own reply was written. A
// late reply still counts as Given; silence counts as Refused, with the connection left open.
TDevice::TAnswer TDevice::Answer(const TFramePoint& point, const QByteArray& reply) {
  TFault& fault = options_.Fault;
  if (!ChangesReply(fault.Kind) || !fault.Matches(point)) {
    return Send(reply) ? TAnswer::Given : TAnswer::Ended;
  }
  fault.Fired = true;
  Log(QString("fault at frame %1 (%2)").arg(point.Number).arg(point.Name));
  switch (fault.Kind) {
    case FaultKind::Late:
      Pause(fault.DelayMs);
      return Send(reply) ? TAnswer::Given : TAnswer::Ended;
    case FaultKind::Silent:
      return TAnswer::Refused;
    case FaultKind::Drop:
      Log("dropping the line");
      channel_.Drop();
      return TAnswer::Ended;
    case FaultKind::Chatter:
      Chatter();
      return TAnswer::Ended;
    default:
      return Send(ReplyOfFault(fault.Kind)) ? TAnswer::Refused : TAnswer::Ended;
  }
}

// Talks on and on without reading a word, until the peer has gone.
void TDevice::Chatter() {
  Log("talking without end");
  const QByteArray chunk(ChatterBytes, 'U');
  char ignored[4096];
  // The short read both paces the writes and notices, by a negative result, that the peer has
  // gone.
  while (channel_.Write(chunk) && channel_.Read(ignored, sizeof ignored, ChatterPauseMs) >= 0) {
  }
  Log("peer gone while talking");
}

TDevice::TStep TDevice::AfterAnswer(TAnswer answer) const {
  return answer == TAnswer::Ended ? TStep::PeerLeft : TStep::Continue;
}

bool TDevice::Send(const QByteArray& bytes) {
  Log("-> " + Hex(bytes));
  return channel_.Write(bytes);
}

// A read may bring more than count bytes; the surplus stays in pending_ for the next frame.
bool TDevice::Fill(int count) {
  char buffer[8192];
  while (pending_.size() < count) {
    const int n = channel_.Read(buffer, sizeof buffer, -1);
    if (n < 0) return false;
    pending_.append(buffer, n);
  }
  return true;
}

// Picks the word that comes first in the stream, not in the list, and removes it with everything
// before it.
bool TDevice::ScanFor(const QStringList& words, QString& found) {
  int longest = 0;
  for (const QString& w : words) longest = qMax(longest, int(w.size()));
  char buffer[8192];
  for (;;) {
    qsizetype first = -1;
    for (const QString& w : words) {
      const qsizetype at = pending_.indexOf(w.toLatin1());
      if (at >= 0 && (first < 0 || at < first)) {
        first = at;
        found = w;
      }
    }
    if (first >= 0) {
      if (first > 0) Log(QString("ignored %1 bytes before %2").arg(first).arg(found));
      pending_.remove(0, first + found.size());
      return true;
    }
    // A word may be split over two reads, so the last longest - 1 bytes are kept. With ChAnGe as
    // the longest (6), pending xxChAnG loses two bytes and ChAnG stays for the e to complete.
    if (pending_.size() >= longest) {
      Log(QString("ignored %1 bytes").arg(pending_.size() - longest + 1));
      pending_ = pending_.right(longest - 1);
    }
    const int n = channel_.Read(buffer, sizeof buffer, -1);
    if (n < 0) return false;
    pending_.append(buffer, n);
  }
}

QByteArray TDevice::Take(int count) {
  const QByteArray head = pending_.left(count);
  pending_.remove(0, count);
  return head;
}

void TDevice::Log(const QString& text) {
  if (!options_.Verbose) return;
  const QString named = options_.Name.isEmpty() ? text : '[' + options_.Name + "] " + text;
  std::fprintf(stderr, "[%7lld ms] %s\n", static_cast<long long>(clock_.elapsed()),
               qPrintable(named));
}

// The received field is the size of image_, so after an incomplete run it counts the blocks kept
// so far. The flush gets the line out at once when stdout is a pipe.
int TDevice::Finish(int exitCode, const QString& outcome) {
  const QString field = options_.ResultField.isEmpty() ? QString() : ' ' + options_.ResultField;
  std::printf("RESULT %s connections=%d frames=%d received=%lld%s\n", qPrintable(outcome),
              connections_, frames_, static_cast<long long>(image_.size()), qPrintable(field));
  std::fflush(stdout);
  return exitCode;
}
