#pragma once
// A well-behaved device on loopback for whole LAN runs.

#include <QStringList>
#include <cstring>

#include "programming/frames.h"
#include "support/loopback_peer.h"

// A device on 127.0.0.1 that answers the type query with a 4-byte code, takes
// the boot switch, restarts (the first connection ends) and then takes the
// image through its bootloader on the second connection, checking every frame.
class DeviceOnLoopback {
 public:
  explicit DeviceOnLoopback(QByteArray code)
      : code_(std::move(code)),
        peer_({[this](PeerConnection& c) { Application(c); },
               [this](PeerConnection& c) { Bootloader(c); }}) {}

  int Port() const { return peer_.Port(); }
  QByteArray Received() {
    peer_.Join();
    return image_;
  }
  QStringList problems;

 private:
  void Application(PeerConnection& c) {
    if (c.Receive(6) != "ChAnGe") problems << "no type query";
    c.Send(Hex("0100") + code_);
    if (c.Receive(5) != "StArT") problems << "no boot switch";
    c.Send(Hex("aaaa"));
    if (!c.AwaitClose()) problems << "application connection not closed";
  }

  void Bootloader(PeerConnection& c) {
    if (c.Receive(4) != "BoOt") problems << "no greeting";
    c.Send(Hex("aaaa"));
    const QByteArray size = c.Receive(5);
    const quint32 n =
        quint8(size[0]) << 24 | quint8(size[1]) << 16 | quint8(size[2]) << 8 | quint8(size[3]);
    c.Send(Hex("aaaa"));
    while (quint32(image_.size()) < n) {
      const QByteArray header = c.Receive(3);
      const int length = quint8(header[0]) << 8 | quint8(header[1]);
      c.Send(Hex("aaaa"));
      const QByteArray frame = c.Receive(length + 4);
      const auto* data = reinterpret_cast<const quint8*>(frame.constData());
      quint8 sum[4];
      const quint32 expected = BlockChecksum(data, length);
      for (int i = 0; i < 4; ++i) sum[i] = quint8(expected >> (24 - 8 * i));
      if (std::memcmp(sum, data + length, 4) != 0) problems << "bad checksum";
      image_.append(frame.left(length));
      c.Send(Hex("aaaa"));
    }
    c.AwaitClose();
  }

  QByteArray code_;
  QByteArray image_;
  LoopbackPeer peer_;
};
