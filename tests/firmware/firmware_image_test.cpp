#include "firmware/firmware_image.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

#include "common/ui_ports.h"
#include "firmware/device_types.h"
#include "firmware/firmware_load.h"
#include "lang/ulngstrings.h"
#include "reference_search.h"
#include "support/images.h"

namespace {

// Stands in for the main window: the error boxes, the path field,
// DeviceTypeIndex and the label, set from a load's notice as the window does.
class TFakeView {
 public:
  QStringList Errors;
  QString Path;
  int DeviceTypeIndex = NoFileCheckedIndex;
  QString Label;

  // Each part of a notice is optional, and an absent part leaves the view as it was. Errors
  // accumulate over several loads until a test clears them. The label is taken from the catalogue
  // at this moment and does not follow later changes.
  void Show(const TFirmwareLoadNotice& notice) {
    if (notice.ErrorMessage) Errors << Msg(*notice.ErrorMessage);
    if (notice.ClearPath) Path.clear();
    if (notice.DeviceTypeIndex) {
      DeviceTypeIndex = *notice.DeviceTypeIndex;
      Label = DeviceTypeLabel(DeviceTypeIndex);
    }
  }
};

QStringList Messages(const std::vector<int>& numbers) {
  QStringList texts;
  for (int n : numbers) texts << Msg(n);
  return texts;
}

// Copies the four bytes, so the result is a snapshot that a later load cannot change. The explicit
// length keeps zero bytes, as in the code of row 8.
QByteArray Code(const std::uint8_t (&code)[4]) {
  return QByteArray(reinterpret_cast<const char*>(code), 4);
}

// The dot occurs in none of the device codes, so filler can neither form a signature nor extend
// one.
QByteArray Filler(int n) { return QByteArray(n, '.'); }

// OpenSSL's one-shot digest of the whole buffer: what the load's digest, made
// piece by piece on a thread of its own, must come to.
QString OneShotSha256(const QByteArray& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()), digest);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex());
}

class FirmwareLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test may have left in the globals; the directory, view and last
    // result are new with each fixture object.
    ResetFirmwareState();
    ResetMessageCatalogue();
    ASSERT_TRUE(dir_.isValid());
  }
  void TearDown() override { ResetFirmwareState(); }

  QString WriteFile(const QString& name, const QByteArray& bytes) {
    return ::WriteFile(dir_, name, bytes);
  }

  bool Load(const QString& path, bool reportUnknown,
            const TFirmwareLoadOptions& options = TFirmwareLoadOptions()) {
    // The path goes into the view first, as if the user had just chosen it, so that a notice can
    // clear it. If the load throws, neither last_ nor the rest of the view is updated.
    view_.Path = path;
    last_ = LoadFirmwareImage(path, options);
    view_.Show(FirmwareLoadNotice(last_, reportUnknown));
    return last_.Recognised();
  }

  // A recognised image of row 9 that the failures below must keep or drop.
  QByteArray LoadPrevious() {
    // 30 + 10 + 24 gives 64 bytes with the signature in the middle. The count of 64 and row 9 are
    // what later checks mean by the state before the load.
    const QByteArray bytes = Filler(30) + SignatureOf(9) + Filler(24);
    EXPECT_TRUE(Load(WriteFile("previous.bin", bytes), true));
    EXPECT_EQ(view_.DeviceTypeIndex, 9);
    view_.Errors.clear();
    return bytes;
  }

  QTemporaryDir dir_;
  TFakeView view_;
  TFirmwareLoad last_;
};

// What a case puts into the path field, and what the loader will measure.
struct TFixtureFile {
  // Written stays empty when the contents are not known or are too large to build; such a file
  // cannot be used in a row that expects TImage::Written.
  QString Path;
  QByteArray Written;
  qint64 MeasuredSize = 0;
};

// Which bytes must be held after the load: those of the earlier image, none at all, or those the
// case wrote.
enum class TImage { Previous, None, Written };
// The three markers must stay different from the real indices and counts in the table, or an
// expectation would be misread.
constexpr int kKeep = -100;        // index or code row: as before the load
constexpr qint64 kKeepCount = -1;  // count: as before the load
constexpr qint64 kMeasured = -2;   // count: the size the loader measured

// One row of the outcome table. Make builds the file after the earlier image has been loaded; the
// fields from Errors to Result state what must be seen afterwards.
struct TLoadCase {
  const char* Name;
  std::function<TFixtureFile(const QDir& dir)> Make;
  bool ReportUnknown;
  std::vector<int> Errors;
  bool PathEmptied;
  int Index;
  TImage Image;
  qint64 Count;
  int CodeRow;
  bool Result;
  // Receives the path between measuring and reading, so a row can change the file's size behind
  // the loader's back.
  std::function<void(const QString& path)> AfterMeasure = nullptr;
  // Non-empty: why the case cannot be shown on this machine.
  std::function<QString(const TFixtureFile&)> SkipReason = nullptr;
};

// GoogleTest finds this by overload and prints the case name in failures in place of the struct's
// raw bytes.
void PrintTo(const TLoadCase& c, std::ostream* out) { *out << c.Name; }

// The size of 0 is a filler value: the rows that use this expect the earlier count to be kept and
// never look at it.
TFixtureFile PathOnly(const QString& path) { return {path, QByteArray(), 0}; }

TFixtureFile Write(const QDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) ADD_FAILURE() << qPrintable(path);
  file.write(bytes);
  return {path, bytes, bytes.size()};
}

// Resizing sets the length without writing data, so the file system need not store the gigabytes;
// reads would return zeros.
TFixtureFile Sparse(const QDir& dir, const QString& name, qint64 size) {
  const QString path = dir.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) ADD_FAILURE() << qPrintable(path);
  return {path, QByteArray(), size};
}

QString SkipIfStillReadable(const TFixtureFile& f) {
  QFile file(f.Path);
  // Permission bits do not stop root, for whom the case would load the file and report a false
  // failure.
  return file.open(QIODevice::ReadOnly)
             ? QStringLiteral("this user reads files without read permission (root)")
             : QString();
}

// Files under /sys claim a size of a page but deliver only their few bytes of
// text: a short read that the kernel makes for us.
const char kSysfsFile[] = "/sys/kernel/mm/transparent_hugepage/enabled";

QString SkipUnlessShortSysfsFile(const TFixtureFile& f) {
  std::ifstream in(kSysfsFile, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The claimed size must exceed a signature's length, or the loader would refuse the file as too
  // short before the short read could happen. A missing file is caught by isFile.
  if (!QFileInfo(f.Path).isFile() || f.MeasuredSize <= SignatureLength ||
      qint64(content.size()) >= f.MeasuredSize)
    return QStringLiteral("no sysfs file that is shorter than its size");
  return QString();
}

const QByteArray kRow5 = SignatureOf(5);

// One case to a few lines, so that the table reads as the outcome table it is.
// clang-format off
const TLoadCase kLoadCases[] = {
    {"EmptyPath", [](const QDir&) { return PathOnly(QString()); },
     true, {3}, false, kKeep, TImage::Previous, kKeepCount, kKeep, false},
    {"MissingFile", [](const QDir& d) { return PathOnly(d.filePath("none.bin")); },
     true, {3}, false, kKeep, TImage::Previous, kKeepCount, kKeep, false},
    {"Directory",
     [](const QDir& d) {
       d.mkdir("folder.bin");
       return PathOnly(d.filePath("folder.bin"));
     },
     true, {3}, false, kKeep, TImage::Previous, kKeepCount, kKeep, false},
    {"ParentIsARegularFile",
     [](const QDir& d) {
       // The plain file holds a signature, but a path that goes through it as if it were a
       // directory cannot be opened.
       Write(d, "plain.bin", Filler(40) + kRow5 + "x");
       return PathOnly(d.filePath("plain.bin/inner.bin"));
     },
     true, {3}, false, kKeep, TImage::Previous, kKeepCount, kKeep, false},
    {"NoReadPermission",
     [](const QDir& d) {
       TFixtureFile f = Write(d, "locked.bin", Filler(40) + kRow5 + "x");
       // The file would be recognised as row 5 if it were read, so loading it despite the
       // permissions would show up in the index.
       QFile::setPermissions(f.Path, QFileDevice::Permissions());
       return f;
     },
     true, {3}, false, kKeep, TImage::Previous, kKeepCount, kKeep, false, nullptr,
     SkipIfStillReadable},
    {"NamedPipe",
     [](const QDir& d) {
       const QString path = d.filePath("pipe.bin");
       // Opening a pipe for reading normally waits until a writer appears. None ever does here, so
       // a loader that opened it that way would hang the test.
       if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0) ADD_FAILURE() << "mkfifo";
       return PathOnly(path);
     },
     true, {3}, false, kKeep, TImage::Previous, kKeepCount, kKeep, false},
    {"EmptyFile", [](const QDir& d) { return Write(d, "empty.bin", QByteArray()); },
     false, {4}, true, FileTooShortIndex, TImage::None, kMeasured, kKeep, false},
    {"OneByte", [](const QDir& d) { return Write(d, "one.bin", "Q"); },
     true, {4}, true, FileTooShortIndex, TImage::None, kMeasured, kKeep, false},
    {"TenBytesAWholeSignature", [](const QDir& d) { return Write(d, "ten.bin", kRow5); },
     false, {4}, true, FileTooShortIndex, TImage::None, kMeasured, kKeep, false},
    {"ElevenBytesSignatureFirst", [](const QDir& d) { return Write(d, "first.bin", kRow5 + "x"); },
     true, {}, false, 5, TImage::Written, kMeasured, 5, true},
    {"ElevenBytesSignatureLastReported",
     [](const QDir& d) { return Write(d, "last.bin", "x" + kRow5); },
     true, {4}, true, UnknownSignatureIndex, TImage::Written, kMeasured, kKeep, false},
    {"ElevenBytesSignatureLastSilent",
     [](const QDir& d) { return Write(d, "last.bin", "x" + kRow5); },
     false, {}, false, UnknownSignatureIndex, TImage::Written, kMeasured, kKeep, false},
    {"LargerThanTheCountHolds",
     [](const QDir& d) { return Sparse(d, "huge.bin", (qint64(1) << 32) + 16); },
     true, {6}, false, kKeep, TImage::None, 0xFFFFFFFF, kKeep, false},
    {"ShrinksBeforeItIsRead",
     [](const QDir& d) { return Write(d, "shrinks.bin", Filler(4000) + kRow5 + Filler(86)); },
     true, {3}, false, kKeep, TImage::None, kMeasured, kKeep, false,
     [](const QString& path) { QFile::resize(path, 2000); }},
    {"GrowsBeforeItIsRead",
     [](const QDir& d) { return Write(d, "grows.bin", Filler(300)); },
     false, {}, false, UnknownSignatureIndex, TImage::Written, kMeasured, kKeep, false,
     [](const QString& path) {
       // The file measured 300 bytes and now gains a whole signature. The row expects the 300
       // bytes and no recognised type, so what lies past the measured size is neither held nor
       // searched.
       QFile file(path);
       if (file.open(QIODevice::Append)) file.write(SignatureOf(2) + "xx");
     }},
    {"SysfsFileShorterThanItsSize",
     [](const QDir&) {
       // The path is outside the temporary directory, and the expected count is the size the file
       // system claims, not the length of its text.
       return TFixtureFile{kSysfsFile, QByteArray(), QFileInfo(kSysfsFile).size()};
     },
     true, {3}, false, kKeep, TImage::None, kMeasured, kKeep, false, nullptr,
     SkipUnlessShortSysfsFile},
};
// clang-format on

class FirmwareLoadCaseTest : public FirmwareLoadTest,
                             public testing::WithParamInterface<TLoadCase> {};

TEST_P(FirmwareLoadCaseTest, FollowsTheOutcomeTable) {
  const TLoadCase& c = GetParam();
  // The order is fixed: load the earlier image, take copies of its state, and only then make the
  // case's file and load it. Copies taken later would be compared with themselves.
  const QByteArray previousBytes = LoadPrevious();
  const QByteArray previousCode = Code(ExpectedTypeCode);
  const bool previousShort = ShortTypeCode;
  const QString previousLabel = view_.Label;

  const TFixtureFile file = c.Make(QDir(dir_.path()));
  if (c.SkipReason) {
    // Asked after the file exists, because the reason depends on how this machine treats that very
    // file.
    const QString reason = c.SkipReason(file);
    if (!reason.isEmpty()) GTEST_SKIP() << qPrintable(reason);
  }
  TFirmwareLoadOptions options;
  options.AfterMeasure = c.AfterMeasure;
  const bool result = Load(file.Path, c.ReportUnknown, options);

  EXPECT_EQ(result, c.Result);
  EXPECT_EQ(view_.Errors, Messages(c.Errors));
  EXPECT_EQ(view_.Path, c.PathEmptied ? QString() : file.Path);
  // Row 9 is the one loaded by LoadPrevious.
  const int index = c.Index == kKeep ? 9 : c.Index;
  EXPECT_EQ(view_.DeviceTypeIndex, index);
  // A kept index must leave the old label too; otherwise the label is looked up for the new index,
  // including the indices that stand for an unknown signature or a file that is too short.
  EXPECT_EQ(view_.Label, c.Index == kKeep ? previousLabel : DeviceTypeLabel(index));

  switch (c.Image) {
    case TImage::Previous:
      EXPECT_TRUE(FirmwareImage.Held);
      EXPECT_EQ(FirmwareImage.Bytes, previousBytes);
      break;
    case TImage::None:
      EXPECT_FALSE(FirmwareImage.Held);
      EXPECT_TRUE(FirmwareImage.Bytes.isEmpty());
      break;
    case TImage::Written:
      EXPECT_TRUE(FirmwareImage.Held);
      EXPECT_EQ(FirmwareImage.Bytes, file.Written);
      break;
  }
  // Holds for failures too: where the earlier image is kept, the result carries those earlier
  // bytes, and where it is dropped, the result is empty.
  EXPECT_EQ(last_.Image, FirmwareImage.Bytes) << "the load returns the bytes it holds";
  // The indices for unknown or short files belong to the view; the load result itself has no row
  // in those cases.
  EXPECT_EQ(last_.Row, c.Result ? std::optional<int>(c.Index) : std::nullopt);
  const qint64 count = c.Count == kKeepCount  ? previousBytes.size()
                       : c.Count == kMeasured ? file.MeasuredSize
                                              : c.Count;
  // Compared in 64 bits against the table. The file of 2^32 + 16 bytes expects 0xFFFFFFFF, the
  // highest 32-bit value, whereas cutting the size to 32 bits would give 16.
  EXPECT_EQ(qint64(FirmwareImage.Count), count);

  if (c.CodeRow == kKeep) {
    // A load that recognises nothing leaves the code and its length flag from the last recognised
    // image, even where the image itself was replaced or dropped.
    EXPECT_EQ(Code(ExpectedTypeCode), previousCode);
    EXPECT_EQ(ShortTypeCode, previousShort);
  } else {
    // Compares just the bytes the row's code has: after a two-byte code the other two still come
    // from the load before.
    EXPECT_EQ(Code(ExpectedTypeCode).left(DeviceTypes[c.CodeRow].CodeBytes),
              SignatureOf(c.CodeRow).left(DeviceTypes[c.CodeRow].CodeBytes));
    EXPECT_EQ(ShortTypeCode, DeviceTypes[c.CodeRow].CodeBytes == 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FirmwareLoadCaseTest, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<TLoadCase>& info) {
                           // GoogleTest accepts letters, digits and underscores here and needs
                           // each name to be unique, which is why the case names are single words.
                           return std::string(info.param.Name);
                         });

std::uint64_t AddressSpaceInUse() {
  // The first number in statm is the process's total virtual size in pages. If it cannot be read,
  // the result is 0.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * std::uint64_t(sysconf(_SC_PAGESIZE));
}

TEST_F(FirmwareLoadTest, NoMemoryForTheBytesDropsTheImageAndKeepsTheCount) {
  const QByteArray previous = LoadPrevious();
  constexpr qint64 size = qint64(1) << 30;  // sparse: costs no disk and no memory
  const TFixtureFile file = Sparse(QDir(dir_.path()), "big.bin", size);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  rlimit tight = old;
  // Leaves 256 MiB of room for ordinary work, while the file needs 1 GiB in one piece, so the
  // allocation for its bytes is the one that fails.
  tight.rlim_cur = AddressSpaceInUse() + (std::uint64_t(256) << 20);
  // Where a lower limit already applies, the test would have to raise it, so it is skipped.
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur <= tight.rlim_cur)
    GTEST_SKIP() << "address space already limited";
  if (setrlimit(RLIMIT_AS, &tight) != 0) GTEST_SKIP() << "cannot limit the address space";
  const bool result = Load(file.Path, true);
  // The limit covers the whole process, so it is lifted before any check allocates memory. Only
  // the soft limit was lowered, so no privilege is needed to put it back.
  setrlimit(RLIMIT_AS, &old);

  EXPECT_FALSE(result);
  EXPECT_EQ(view_.Errors, Messages({6}));
  EXPECT_FALSE(FirmwareImage.Held);
  EXPECT_TRUE(FirmwareImage.Bytes.isEmpty());
  // The measured size stays although no bytes are held: the count tells how large the file was,
  // not how much is in memory.
  EXPECT_EQ(FirmwareImage.Count, std::uint32_t(size));
  EXPECT_EQ(view_.Path, file.Path);
  EXPECT_EQ(view_.DeviceTypeIndex, 9);
  EXPECT_EQ(view_.Label, Msg(34 + 9));
}

TEST_F(FirmwareLoadTest, EveryRowIsRecognisedWithItsCodeAndLabel) {
  for (int row = 0; row < DeviceTypeCount; ++row) {
    SCOPED_TRACE(row);
    // The signature moves with the row, from the very start for row 0 to offset 112 for row 16.
    const QByteArray bytes = Filler(row * 7) + SignatureOf(row) + Filler(13);
    EXPECT_TRUE(Load(WriteFile("row.bin", bytes), false));
    EXPECT_EQ(view_.DeviceTypeIndex, row);
    EXPECT_EQ(view_.Label, Msg(34 + row));
    EXPECT_EQ(FirmwareImage.Bytes, bytes);
    EXPECT_EQ(FirmwareImage.Count, std::uint32_t(bytes.size()));
    const int codeBytes = DeviceTypes[row].CodeBytes;
    EXPECT_EQ(Code(ExpectedTypeCode).left(codeBytes), SignatureOf(row).left(codeBytes));
    // Rows 0 to 3 have two-byte codes.
    EXPECT_EQ(ShortTypeCode, row < 4);
  }
  EXPECT_TRUE(view_.Errors.isEmpty());
}

TEST_F(FirmwareLoadTest, SearchEdgeCasesThroughTheLoader) {
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    int Index;
  };
  QByteArray zeroless6 = SignatureOf(6);
  // Replaces the first of the two zero bytes in the signature of row 6; below, the second one is
  // replaced for row 8. A search that treated zero as the end of a string would not notice the
  // difference.
  zeroless6[3] = ' ';
  QByteArray zeroless8 = SignatureOf(8);
  zeroless8[7] = '0';
  QByteArray twoSignatures = Filler(200);
  // The lower row stands later in the file. The expected answer is row 5 at 50, so the position in
  // the file decides, not the order of the table.
  twoSignatures.replace(100, SignatureLength, SignatureOf(0));
  twoSignatures.replace(50, SignatureLength, SignatureOf(5));
  const TCase cases[] = {
      {"row 0 at 100, row 5 at 50", twoSignatures, 5},
      {"code of row 0 six times at the start", QByteArray("Qe").repeated(6) + Filler(20), 0},
      {"row 6 with its zero bytes", Filler(9) + SignatureOf(6) + Filler(9), 6},
      {"row 8 with its zero bytes", Filler(9) + SignatureOf(8) + Filler(9), 8},
      {"row 6 without its zero byte", Filler(9) + zeroless6 + Filler(9), UnknownSignatureIndex},
      {"row 8 without its zero byte", Filler(9) + zeroless8 + Filler(9), UnknownSignatureIndex},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An unknown signature makes the load return false, although the bytes have been read and are
    // held.
    EXPECT_EQ(Load(WriteFile("case.bin", c.Bytes), false), c.Index != UnknownSignatureIndex);
    EXPECT_EQ(view_.DeviceTypeIndex, c.Index);
  }
}

TEST_F(FirmwareLoadTest, ShortCodeKeepsTheLastTwoBytesOfTheLongCodeBeforeIt) {
  struct TStep {
    int Row;  // -1: a file without a signature
    QByteArray Code;
    bool Short;
  };
  // The steps build on each other and must run in this order. HDW3 followed by Qe gives QeW3,
  // since a short code overwrites the first two bytes and leaves W3. The file without a signature
  // changes nothing. GT2 with its zero byte followed by Zi gives Zi2 and that same zero byte.
  const TStep steps[] = {
      {1, QByteArray("Wu\xff\xff"), true}, {9, QByteArray("HDW3"), false},
      {0, QByteArray("QeW3"), true},       {-1, QByteArray("QeW3"), true},
      {8, QByteArray("GT2\0", 4), false},  {3, QByteArray("Zi2\0", 4), true},
      {16, QByteArray("Wu5E"), false},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Row);
    const QByteArray bytes = step.Row < 0 ? Filler(40) : Filler(5) + SignatureOf(step.Row) + "x";
    Load(WriteFile("step.bin", bytes), false);
    EXPECT_EQ(Code(ExpectedTypeCode), step.Code);
    EXPECT_EQ(ShortTypeCode, step.Short);
  }
}

TEST_F(FirmwareLoadTest, ChunkedReadingFindsWhatTheWholeBufferSearchFinds) {
  // The fixed seed makes each run produce the same files, so a failure can be repeated.
  std::mt19937 random(4242);
  // Sizes 9, 10 and 11 lie around the signature length; with sizes below 10 a signature must span
  // several pieces, and 4096 takes the whole file in one piece.
  const std::int64_t chunkSizes[] = {1, 2, 3, 5, 9, 10, 11, 16, 64, 4096};
  for (std::int64_t chunk : chunkSizes) {
    for (int round = 0; round < 40; ++round) {
      // Eleven bytes is the shortest file that is searched at all; ten are refused as too short.
      const int size = std::uniform_int_distribution<int>(11, 400)(random);
      QByteArray bytes(size, Qt::Uninitialized);
      // The twelve characters come from the device codes, zero byte included, so partial matches
      // are frequent. Index 11 is the last Z; the literal's own terminator is not used.
      for (char& b : bytes) b = "QeWu2\0E5GMTZ"[std::uniform_int_distribution<int>(0, 11)(random)];
      // Plant signatures across chunk boundaries as well as anywhere.
      for (int k = std::uniform_int_distribution<int>(0, 2)(random); k > 0; --k) {
        int at = std::uniform_int_distribution<int>(0, size - SignatureLength)(random);
        // Even rounds move the position to four bytes before a chunk boundary. With chunk 16,
        // position 37 becomes 28, and the signature covers 28 to 37 across the boundary at 32. In
        // the first chunk the result is held at 0.
        if (round % 2 == 0) at = std::max<int>(0, int(at / chunk * chunk) - 4);
        at = std::min(at, size - SignatureLength);
        bytes.replace(at, SignatureLength,
                      SignatureOf(std::uniform_int_distribution<int>(0, 16)(random)));
      }
      // Planted signatures may overwrite one another or stand in either order, so the expected row
      // is searched in the finished bytes and not noted while planting.
      const int expected = ReferenceSearch(bytes).Row;
      TFirmwareLoadOptions options;
      options.ChunkSize = chunk;
      SCOPED_TRACE(testing::Message()
                   << "chunk " << chunk << " data " << bytes.toHex().constData());
      EXPECT_EQ(Load(WriteFile("chunks.bin", bytes), false, options), expected >= 0);
      EXPECT_EQ(view_.DeviceTypeIndex, expected >= 0 ? expected : UnknownSignatureIndex);
      EXPECT_EQ(FirmwareImage.Bytes, bytes);
    }
  }
}

// A failure on any side of the reading thread, the digest's thread
// included, reaches the caller as an exception, after the threads have been
// joined; the program goes on and the next load works.
TEST_F(FirmwareLoadTest, AFailureWhileReadingSearchingOrHashingReachesTheCaller) {
  struct TCase {
    const char* Name;
    std::function<void(TFirmwareLoadOptions&, std::function<void(std::int64_t)>)> Inject;
  };
  const TCase cases[] = {
      {"reading", [](TFirmwareLoadOptions& o, auto fail) { o.AfterPieceRead = fail; }},
      {"searching", [](TFirmwareLoadOptions& o, auto fail) { o.AfterPieceSearched = fail; }},
      {"searching, with a digest",
       [](TFirmwareLoadOptions& o, auto fail) {
         o.Sha256 = true;
         o.AfterPieceSearched = fail;
       }},
      {"hashing",
       [](TFirmwareLoadOptions& o, auto fail) {
         o.Sha256 = true;
         o.AfterPieceHashed = fail;
       }},
  };
  const QByteArray bytes = Filler(3000) + SignatureOf(7) + Filler(20);
  const QString path = WriteFile("fails.bin", bytes);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadPrevious();
    TFirmwareLoadOptions options;
    options.ChunkSize = 64;
    c.Inject(options, [](std::int64_t count) {
      if (count >= 512) throw std::runtime_error("injected");
    });
    EXPECT_THROW(Load(path, false, options), std::runtime_error);
    EXPECT_FALSE(FirmwareImage.Held);
    EXPECT_TRUE(view_.Errors.isEmpty());

    EXPECT_TRUE(Load(path, false, TFirmwareLoadOptions()));
    EXPECT_EQ(FirmwareImage.Bytes, bytes);
    EXPECT_EQ(view_.DeviceTypeIndex, 7);
  }
}

TEST_F(FirmwareLoadTest, ABigFileIsReadWholeInSeveralDefaultChunks) {
  const qint64 size = TFirmwareLoadOptions().ChunkSize * 2 + 12345;
  QByteArray bytes(size, '\0');
  for (qint64 i = 0; i < size; ++i) bytes[i] = char(i * 131 % 251);
  // Three bytes of the signature end the first chunk and seven begin the second.
  const qint64 at = TFirmwareLoadOptions().ChunkSize - 3;  // straddles the first boundary
  bytes.replace(at, SignatureLength, SignatureOf(13));
  // A second signature, twenty bytes before the end, must lose to the earlier one.
  bytes.replace(size - 2 * SignatureLength, SignatureLength, SignatureOf(2));
  // Guards the test data: the generated pattern must not happen to contain a signature before the
  // planted one.
  ASSERT_EQ(ReferenceSearch(bytes).Position, at);
  EXPECT_TRUE(Load(WriteFile("big.bin", bytes), true));
  EXPECT_EQ(view_.DeviceTypeIndex, 13);
  EXPECT_EQ(FirmwareImage.Bytes, bytes);
  EXPECT_EQ(FirmwareImage.Count, std::uint32_t(size));
}

TEST_F(FirmwareLoadTest, AReferenceTakenByARunOutlivesTheNextLoad) {
  const QByteArray first = LoadPrevious();
  // QByteArray shares its buffer between copies, so this costs no second image. The next load must
  // therefore not write into that buffer, or a run still using the copy would see its bytes
  // change.
  const QByteArray runCopy = FirmwareImage.Bytes;
  const QByteArray second = Filler(50) + SignatureOf(4) + Filler(50);
  EXPECT_TRUE(Load(WriteFile("second.bin", second), true));
  EXPECT_EQ(FirmwareImage.Bytes, second);
  EXPECT_EQ(runCopy, first);
}

TEST_F(FirmwareLoadTest, ThePublicLoadReturnsWhatItFoundInTheFile) {
  const QByteArray bytes = Filler(3) + SignatureOf(11) + Filler(3);
  // Goes past the fixture's Load, so no view takes part and the result is checked on its own.
  const TFirmwareLoad load = LoadFirmwareImage(WriteFile("public.bin", bytes));
  EXPECT_EQ(load.Failure, TFirmwareLoadFailure::None);
  EXPECT_EQ(load.Row, 11);
  EXPECT_EQ(load.Image, bytes);
  EXPECT_EQ(FirmwareImage.Bytes, bytes);
}

// The digest is made by the check's own pass, piece by piece, for any split
// of the file into pieces, when the load is for a run; a load that did not
// read the file whole, stopped or cut short, leaves no digest, and neither
// does a release.
TEST_F(FirmwareLoadTest, TheCheckMakesTheDigestOfWhatItReadWhole) {
  const auto sha256 = OneShotSha256;
  const QByteArray recognised = Filler(5000) + SignatureOf(3) + Filler(77);
  const QByteArray unknown = Filler(4099);
  for (const QByteArray& bytes : {recognised, unknown}) {
    for (std::int64_t chunk :
         {std::int64_t(1), std::int64_t(63), std::int64_t(64), std::int64_t(65), std::int64_t(4096),
          TFirmwareLoadOptions().ChunkSize}) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", size " << bytes.size());
      TFirmwareLoadOptions options;
      options.ChunkSize = chunk;
      options.Sha256 = true;
      Load(WriteFile("digest.bin", bytes), false, options);
      EXPECT_EQ(FirmwareImage.Bytes, bytes);
      EXPECT_EQ(FirmwareImage.Sha256, sha256(bytes));
    }
  }
  TFirmwareLoadOptions wanted;
  wanted.Sha256 = true;
  const TFirmwareLoad load = LoadFirmwareImage(WriteFile("public.bin", recognised), wanted);
  EXPECT_EQ(load.Sha256, sha256(recognised));
  // A check that is not for a run costs no digest.
  EXPECT_TRUE(LoadFirmwareImage(WriteFile("plain.bin", recognised)).Sha256.isNull());

  TFirmwareLoadOptions stopping;
  stopping.ChunkSize = 1024;
  stopping.Sha256 = true;
  int asked = 0;
  stopping.StopWanted = [&asked] { return ++asked > 2; };
  const TFirmwareLoad stopped = LoadFirmwareImage(WriteFile("stopped.bin", recognised), stopping);
  EXPECT_EQ(stopped.Failure, TFirmwareLoadFailure::Stopped);
  EXPECT_TRUE(stopped.Sha256.isNull()) << stopped.Sha256.toStdString();
  EXPECT_TRUE(FirmwareImage.Sha256.isNull());

  TFirmwareLoadOptions shrinking;
  shrinking.Sha256 = true;
  shrinking.AfterMeasure = [](const QString& path) { QFile::resize(path, 2000); };
  const TFirmwareLoad cut = LoadFirmwareImage(WriteFile("cut.bin", recognised), shrinking);
  EXPECT_EQ(cut.Failure, TFirmwareLoadFailure::Unreadable);
  EXPECT_TRUE(cut.Sha256.isNull());

  Load(WriteFile("again.bin", recognised), false, wanted);
  ASSERT_FALSE(FirmwareImage.Sha256.isNull());
  FirmwareImage.Release();
  EXPECT_TRUE(FirmwareImage.Sha256.isNull());
}

// The digest made beside the search equals OpenSSL's one-shot digest of the
// file for sizes around the pieces' boundaries: the smallest image, one byte
// short of a piece, whole pieces with nothing after them, one byte into the
// next piece, and the signature in the last place it can be found or just past
// it (an unknown image is still read whole and digested).
TEST_F(FirmwareLoadTest, TheDigestBesideTheSearchIsOpenSslsForEverySize) {
  constexpr std::int64_t kPiece = 4096;
  const std::int64_t defaultPiece = TFirmwareLoadOptions().ChunkSize;
  const auto image = [](std::int64_t size, int row, std::int64_t at) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + 7) % 251);
    if (row >= 0) bytes.replace(qsizetype(at), SignatureLength, SignatureOf(row));
    return bytes;
  };
  struct TCase {
    const char* Name;
    std::int64_t Chunk;
    QByteArray Bytes;
    int Index;
  };
  const TCase cases[] = {
      {"eleven bytes", kPiece, image(11, 5, 0), 5},
      {"one byte short of a piece", kPiece, image(kPiece - 1, 9, 100), 9},
      {"one whole piece", kPiece, image(kPiece, 9, 100), 9},
      {"three whole pieces, no tail", kPiece, image(3 * kPiece, 2, kPiece - 4), 2},
      {"one byte into the next piece", kPiece, image(2 * kPiece + 1, 2, kPiece - 4), 2},
      {"signature in the last place found", kPiece, image(3 * kPiece, 14, 3 * kPiece - 11), 14},
      {"signature ending at the end", kPiece, image(3 * kPiece, 14, 3 * kPiece - 10),
       UnknownSignatureIndex},
      {"no signature, pieces of one byte", 1, image(300, -1, 0), UnknownSignatureIndex},
      {"default pieces, no tail", defaultPiece, image(2 * defaultPiece, 16, 2 * defaultPiece - 11),
       16},
      {"default pieces and a tail", defaultPiece,
       image(2 * defaultPiece + 12345, 0, defaultPiece - 3), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Name << ", size " << c.Bytes.size());
    TFirmwareLoadOptions options;
    options.ChunkSize = c.Chunk;
    options.Sha256 = true;
    EXPECT_EQ(Load(WriteFile("sizes.bin", c.Bytes), false, options),
              c.Index != UnknownSignatureIndex);
    EXPECT_EQ(view_.DeviceTypeIndex, c.Index);
    EXPECT_EQ(FirmwareImage.Bytes, c.Bytes);
    EXPECT_EQ(FirmwareImage.Sha256, OneShotSha256(c.Bytes));
    EXPECT_EQ(last_.Sha256, FirmwareImage.Sha256);
  }
}

// The digest does not hold the search up: with the hashing held at its first
// piece, the search still reaches the end of the file, and the load's digest
// is whole once the hashing is let go.
TEST_F(FirmwareLoadTest, TheSearchGoesOnWhileTheDigestIsHeldBack) {
  const QByteArray bytes = Filler(40000) + SignatureOf(12) + Filler(999);
  std::mutex lock;
  std::condition_variable changed;
  std::int64_t searched = 0;
  bool searchReachedTheEnd = false;
  TFirmwareLoadOptions options;
  options.ChunkSize = 512;
  options.Sha256 = true;
  options.AfterPieceSearched = [&](std::int64_t count) {
    std::lock_guard<std::mutex> guard(lock);
    searched = count;
    changed.notify_all();
  };
  bool held = false;
  options.AfterPieceHashed = [&](std::int64_t) {
    if (held) return;
    held = true;
    std::unique_lock<std::mutex> guard(lock);
    // Generous: the search needs a few microseconds on an idle machine.
    searchReachedTheEnd =
        changed.wait_for(guard, std::chrono::seconds(60), [&] { return searched == bytes.size(); });
  };
  EXPECT_TRUE(Load(WriteFile("held.bin", bytes), false, options));
  EXPECT_TRUE(searchReachedTheEnd)
      << "the search waited for the digest (got to " << searched << ")";
  EXPECT_EQ(view_.DeviceTypeIndex, 12);
  EXPECT_EQ(FirmwareImage.Sha256, OneShotSha256(bytes));
}

TEST_F(FirmwareLoadTest, ResetPutsBackTheStartState) {
  LoadPrevious();
  ResetFirmwareState();
  EXPECT_FALSE(FirmwareImage.Held);
  EXPECT_TRUE(FirmwareImage.Bytes.isEmpty());
  EXPECT_EQ(FirmwareImage.Count, 0u);
  // Four 0xFF bytes are the start value, which is why a short code loaded first is followed by two
  // of them.
  EXPECT_EQ(Code(ExpectedTypeCode), QByteArray(4, '\xff'));
  EXPECT_FALSE(ShortTypeCode);
}

}  // namespace
