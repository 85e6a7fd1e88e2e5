// A programming run started from the real window keeps to itself: while it
// waits, the window's other handlers run, but a second press of the program
// button starts nothing, a new file cannot change what is being sent, and a
// close request takes effect when the run has ended.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/f_root.h"
#include "common/window_fakes.h"
#include "firmware/firmware_image.h"

namespace {

QByteArray Image(int size, const QByteArray& signature, char fill) {
  QByteArray bytes(size, fill);
  bytes.replace(100, signature.size(), signature);
  return bytes;
}

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return file.fileName();
}

TEST(WindowRun, ASecondPressAFileChangeAndACloseDuringARunWaitForIt) {
  QTemporaryDir dir;
  const QByteArray sent = Image(9000, "VQN1VQN1VQ", 'a');
  const QString first = Write(dir, "first.bin", sent);
  const QString second = Write(dir, "second.bin", Image(5000, "VQN1VQN1VQ", 'b'));
  const QString received = dir.filePath("received.bin");

  QProcess device;
  device.start(QStringLiteral(VARDEL_BINARY_DIR "/tools/vardel-devsim"),
               {"--tcp", "0", "--type", "VQN1", "--out", received});
  ASSERT_TRUE(device.waitForReadyRead(10000));
  const QByteArray listening = device.readLine().trimmed();
  ASSERT_TRUE(listening.startsWith("LISTENING ")) << listening.constData();
  const QString port = QString::fromLatin1(listening.mid(10));

  ResetFirmwareState();
  TFakeMessageBoxes boxes;
  TFakeKeyboard keyboard;
  TFRootServices services;
  services.messageBoxes = &boxes;
  services.keyboard = &keyboard;
  services.systemLocaleName = QStringLiteral("en_US");
  TFRoot window(services);
  window.show();
  window.ESciezka->setText(first);
  for (QLineEdit* octet : {window.EIP1, window.EIP2, window.EIP3, window.EIP4}) octet->clear();
  window.EIP1->setText("127");
  window.EIP2->setText("0");
  window.EIP3->setText("0");
  window.EIP4->setText("1");
  window.EPort->setText(port);

  bool pressedDuringRun = false;
  // Fires while the run waits around the device's restart, which processes
  // the window's events.
  QTimer::singleShot(50, &window, [&] {
    pressedDuringRun = window.RunInProgress();
    QTest::mouseClick(window.BSend, Qt::LeftButton);
    window.ESciezka->setText(second);
    window.LoadFirmwareImage(true);
    window.close();
  });
  window.BSendClick();

  EXPECT_TRUE(pressedDuringRun);
  const QStringList log = window.mInfo->toPlainText().split('\n');
  EXPECT_EQ(log.count("=----------------------------="), 1) << "only one run started";
  EXPECT_EQ(log.last(), QStringLiteral("Task accomplished"));
  EXPECT_TRUE(boxes.shown.empty());
  // The window's events are processed while it waits for the run, so the
  // device's exit may have been noticed already.
  ASSERT_TRUE(device.state() == QProcess::NotRunning || device.waitForFinished(10000));
  QFile got(received);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(got.readAll(), sent) << "the run sent the bytes it started with";

  EXPECT_TRUE(window.isVisible()) << "the close waited for the end of the run";
  QTest::qWait(50);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(FirmwareImage.Held) << "closing released the image";
}

}  // namespace
