// The store against real processes: programs killed in the middle of a save,
// and programs saving at the same time. The child processes are this test
// program itself, re-run with a filter on the DISABLED_ cases below, which do
// their work only when the parent hands them a store file.

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <iostream>

#include "settings/key_store.h"
#include "store_fixture.h"

namespace {

const char kChildFileVariable[] = "VARDEL_STORE_CHILD_FILE";
const char kChildNameVariable[] = "VARDEL_STORE_CHILD_NAME";
const QString kCrashKey = QStringLiteral("Software\\Telmar\\Vardel\\Crash\\");
const QString kPresets = QStringLiteral("Software\\Telmar\\Vardel\\Presets\\");
constexpr int kPaddingBytes = 48 * 1024;

// Everything one save of the crash child writes is derived from its counter,
// so a file holding a mixture of two saves is recognised.
struct CrashState {
  std::int32_t counter;
  QByteArray address() const {
    const char bytes[4] = {char(counter), char(counter >> 8), char(counter * 7), 1};
    return QByteArray(bytes, 4);
  }
  QString path() const { return QStringLiteral("/srv/firmware/image-%1.BIN").arg(counter); }
  QByteArray padding() const { return QByteArray(kPaddingBytes, char('a' + counter % 26)); }
};

void Announce(const QByteArray& line) {
  // One write() per line: a kill never leaves half a line in the pipe.
  const QByteArray text = line + '\n';
  ASSERT_EQ(::write(STDOUT_FILENO, text.constData(), size_t(text.size())), text.size());
}

TEST(StoreChild, DISABLED_SavesInALoopUntilKilled) {
  const QString file = qEnvironmentVariable(kChildFileVariable);
  if (file.isEmpty()) GTEST_SKIP() << "run by KeyStoreProcess.SaveKilledAtRandomMoments";
  auto store = CreateFileKeyStore(file);
  for (;;) {
    auto key = store->OpenKey(kCrashKey, true);
    ASSERT_NE(key, nullptr);
    const CrashState next{key->ValueExists("Counter") ? key->ReadInteger("Counter") + 1 : 1};
    key->WriteBinary("Address", next.address());
    key->WriteString("Path", next.path());
    key->WriteBinary("Padding", next.padding());
    key->WriteInteger("Counter", next.counter);
    Announce("saving " + QByteArray::number(next.counter));
    key->Close();
    Announce("saved " + QByteArray::number(next.counter));
  }
}

constexpr int kPresetsPerChild = 30;

TEST(StoreChild, DISABLED_SavesPresets) {
  const QString file = qEnvironmentVariable(kChildFileVariable);
  const QString name = qEnvironmentVariable(kChildNameVariable);
  if (file.isEmpty()) GTEST_SKIP() << "run by KeyStoreProcess.TwoProgramsSavingAtOnceLoseNothing";
  auto store = CreateFileKeyStore(file);
  for (int i = 0; i < kPresetsPerChild; ++i) {
    auto preset = store->OpenKey(kPresets + QStringLiteral("%1 %2").arg(name).arg(i), true);
    ASSERT_NE(preset, nullptr);
    preset->WriteString("EIP4", QString::number(i));
    preset->Close();
    // Both programs also write into one shared key.
    auto shared = store->OpenKey(kPresets, true);
    shared->WriteInteger(name, i);
    shared->Close();
  }
}

// In memory where the system offers it: what a kill may break is the
// replacing of the file, which works the same there, while flushing every
// save to a disk would only make the hundreds of rounds slow.
QString FastFolderTemplate() {
  const QFileInfo memory(QStringLiteral("/dev/shm"));
  return memory.isDir() && memory.isWritable()
             ? QStringLiteral("/dev/shm/vardel-test-XXXXXX")
             : QDir::tempPath() + QStringLiteral("/vardel-test-XXXXXX");
}

class KeyStoreProcess : public StoreFolder {
 protected:
  KeyStoreProcess() : StoreFolder(FastFolderTemplate()) {}

  std::unique_ptr<QProcess> StartChild(const char* test, const QString& name = QString()) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildFileVariable, FilePath());
    environment.insert(kChildNameVariable, name);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=StoreChild.%1").arg(test),
                  "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(child->waitForStarted()) << child->errorString().toStdString();
    return child;
  }

  // The counter of the last save the child reported as finished.
  static std::optional<int> LastReported(const QByteArray& output) {
    std::optional<int> last;
    for (const QByteArray& line : output.split('\n'))
      if (line.startsWith("saved ")) last = line.mid(6).toInt();
    return last;
  }

  // The state in the file, checked for being one whole save.
  std::int32_t SavedCounter() {
    auto key = NewStore()->OpenKey(kCrashKey, false);
    if (!key) {
      ADD_FAILURE() << "the file does not parse:\n" << FileBytes().left(300).constData();
      return -1;
    }
    if (!key->ValueExists("Counter")) return 0;
    const CrashState state{key->ReadInteger("Counter")};
    EXPECT_EQ(key->ReadBinary("Address", 4), state.address());
    EXPECT_EQ(key->ReadString("Path"), state.path());
    EXPECT_EQ(key->ReadBinary("Padding", kPaddingBytes), state.padding());
    return state.counter;
  }
};

TEST_F(KeyStoreProcess, SaveKilledAtRandomMomentsLeavesTheStateBeforeOrAfter) {
  constexpr int kKills = 200;
  QRandomGenerator random(20240611);
  std::int32_t before = 0;
  int killedWhileSaving = 0;
  int killedAfterFinishing = 0;
  for (int round = 0; round < kKills && !HasFailure(); ++round) {
    SCOPED_TRACE(round);
    auto child = StartChild("DISABLED_SavesInALoopUntilKilled");
    // Let the child finish one save so that the kill lands in its loop, not
    // in its start-up.
    QByteArray output;
    while (!output.contains("saved ") && child->state() == QProcess::Running) {
      child->waitForReadyRead(5000);
      output += child->readAllStandardOutput();
    }
    QThread::usleep(random.bounded(20000));
    child->kill();
    ASSERT_TRUE(child->waitForFinished(5000));
    output += child->readAllStandardOutput();
    const std::optional<int> reported = LastReported(output);
    ASSERT_TRUE(reported) << child->readAllStandardError().constData();
    const std::int32_t saved = SavedCounter();
    // The save under way when the kill came either had replaced the file or
    // had not touched it.
    EXPECT_TRUE(saved == *reported || saved == *reported + 1)
        << "file holds " << saved << ", last reported save " << *reported;
    EXPECT_GT(saved, before);
    killedAfterFinishing += saved == *reported + 1;
    killedWhileSaving += output.trimmed().split('\n').last().startsWith("saving ");
    before = saved;
  }
  std::cout << "[ measured ] " << kKills << " kills, " << before << " saves; " << killedWhileSaving
            << " kills inside Close(), " << killedAfterFinishing
            << " of them after the new file was in place\n";
}

TEST_F(KeyStoreProcess, TwoProgramsSavingAtOnceLoseNothing) {
  auto first = StartChild("DISABLED_SavesPresets", "North");
  auto second = StartChild("DISABLED_SavesPresets", "South");
  for (QProcess* child : {first.get(), second.get()}) {
    ASSERT_TRUE(child->waitForFinished(60000));
    EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().constData();
  }
  auto presets = NewStore()->OpenKey(kPresets, false);
  ASSERT_NE(presets, nullptr);
  EXPECT_EQ(presets->SubKeyNames().size(), 2 * kPresetsPerChild);
  for (const char* name : {"North", "South"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(presets->ReadInteger(name), kPresetsPerChild - 1);
    for (int i = 0; i < kPresetsPerChild; ++i) {
      auto preset = NewStore()->OpenKey(kPresets + QStringLiteral("%1 %2").arg(name).arg(i), false);
      ASSERT_NE(preset, nullptr) << i;
      EXPECT_EQ(preset->ReadString("EIP4"), QString::number(i));
    }
  }
}

}  // namespace
