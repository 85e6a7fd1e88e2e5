#pragma once
// The device side of the bootloader protocol: an application firmware that
// answers the type query and the boot switch, and a bootloader that takes an
// image in checked blocks. One session lasts from start to the image written
// (or, with KeepGoing, for ever).

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

#include "channel.h"
#include "fault.h"

struct TDeviceOptions {
  QByteArray TypeCode = "VQN1";  // 2 bytes: 2-byte form; 4 bytes: 01 00 and the code
  bool InBootloader = false;
  QString OutPath;
  bool KeepGoing = false;
  bool Verbose = false;
  int BlockWriteMs = 0;  // the time each block takes to reach the flash
  TFault Fault;
  // One device of several: the name that marks its log lines, and the field
  // ("port=40123") that ends its RESULT line. Both empty for a lone device.
  QString Name;
  QString ResultField;
  // A device on a jig of a line: called when its session has ended, with
  // true when the image came whole. It then restarts (off the line for
  // RestartMs on TCP) and serves on in its application until the line takes
  // it off (the channel's deadline); no RESULT line is printed.
  std::function<void(bool imageDone)> SessionEnded;
  int RestartMs = 0;
  // Once, at the GlitchAfter-th connection after its image, the device drops
  // off the line for GlitchMs (TCP) while it stays on its jig, as a network
  // that hiccups; Glitched is called then. 0: never.
  int GlitchAfter = 0;
  int GlitchMs = 0;
  std::function<void()> Glitched;
  // A device on a line whose run failed in the bootloader stays there (silent
  // to the type query, waiting for its greeting), as a device whose old
  // application is gone does, instead of starting its old application again.
  bool StaysInBootloader = false;
  // After a complete image: BootMs >= 0 restarts the device into its new
  // firmware, off the line that long (a TCP port takes no connection, a
  // pseudo-terminal is gone), after which it answers the type query again,
  // with BootTypeCode when that is set. A lone device then ends once a peer
  // of its new firmware has gone (unless KeepGoing). -1: as it always was.
  // NoBoot: the new firmware never starts, the device stays off the line.
  int BootMs = -1;
  bool NoBoot = false;
  QByteArray BootTypeCode;
};

// The checksum a block carries after its bytes.
quint32 DeviceBlockChecksum(const char* data, int count);

class TDevice {
 public:
  TDevice(const TDeviceOptions& options, IChannel& channel);
  // Serves peers until the session ends; returns the process exit code.
  int Run();

 private:
  enum class TStep { Continue, PeerLeft, Rebooting, ImageDone };
  // Given: the device's own reply went out; Refused: a fault replaced it; Ended: the line is gone.
  enum class TAnswer { Given, Refused, Ended };
  enum class TStage { Greeting, Size, Header, Block };

  TStep ServeConnection();
  TStep ServeApplication();
  TStep ServeBootloader();
  TStep OnTypeQuery();
  TStep OnBootSwitch();
  TStep OnGreeting();
  TStep OnSize();
  TStep OnHeader();
  TStep OnBlock();
  bool WriteImage();
  void AwaitPeerClose();
  void SendPreloadIfDue();
  bool GlitchDue();
  void StartNewFirmware();

  TFramePoint NextPoint(const QString& name, int index = -1, bool last = false);
  bool ReplyFaultAt(const TFramePoint& point) const;
  TAnswer Answer(const TFramePoint& point, const QByteArray& normal);
  TStep AfterAnswer(TAnswer answer) const;
  void PlayTypeReplyFault();
  void Chatter();
  void RefuseNextConnection();
  bool Send(const QByteArray& bytes);
  bool Fill(int count);
  bool ScanFor(const QStringList& words, QString& found);
  QByteArray Take(int count);
  void Log(const QString& text);
  int Finish(int exitCode, const QString& outcome);

  TDeviceOptions options_;
  IChannel& channel_;
  QElapsedTimer clock_;

  bool inBootloader_ = false;
  TStage stage_ = TStage::Greeting;
  bool rebooting_ = false;  // boot switch acknowledged, greeting not seen yet
  int connections_ = 0;
  int frames_ = 0;
  int imagesWritten_ = 0;
  int connectionsSinceImage_ = 0;
  bool glitched_ = false;
  bool booted_ = false;       // restarted into the firmware of its image
  bool failureTold_ = false;  // a line heard of the failed session already
  QByteArray pending_;

  quint32 imageSize_ = 0;
  QByteArray image_;
  int blockIndex_ = 0;
  int blockLength_ = 0;
};
