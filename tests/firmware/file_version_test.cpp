/*
 * Checks how a version is turned into text and how that text is read out of an executable's bytes.
 * A small builder assembles ELF files in memory from notes and sections, and each case writes one
 * to a temporary directory, reads it back and compares the text. Files that carry no usable
 * version note are expected to give an empty text. The test program's own stamp is checked against
 * the project line in CMakeLists.txt, and a recording file class checks how much is asked for in
 * one read.
 */
#include "common/file_version.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

TEST(FormatVersionTextTest, MinorAndReleaseRunTogether) {
  struct TCase {
    quint16 Major, Minor, Release;
    const char* Text;
  };
  // With no separator between minor and release, a text does not identify one version: 1.1.12 and
  // 1.11.2 both come out as 1.112.
  const TCase cases[] = {{1, 7, 0, "1.70"},
                         {2, 10, 3, "2.103"},
                         {0, 0, 0, "0.00"},
                         {1, 0, 12, "1.012"},
                         {65535, 65535, 65535, "65535.6553565535"}};
  for (const TCase& c : cases) EXPECT_EQ(FormatVersionText(c.Major, c.Minor, c.Release), c.Text);
}

// The version this build stamps into its executables, from the project line
// of the top-level CMakeLists.txt.
std::vector<quint16> ProjectVersion() {
  QFile cmake(QStringLiteral(VARDEL_SOURCE_DIR "/CMakeLists.txt"));
  // Both failures, an unreadable file and a project line that does not match, return an empty
  // vector, which the caller detects by its size.
  if (!cmake.open(QIODevice::ReadOnly)) return {};
  const QRegularExpression project(
      QStringLiteral(R"(project\s*\(\s*Vardel\s+VERSION\s+(\d+)\.(\d+)\.(\d+)\.(\d+))"));
  const QRegularExpressionMatch match = project.match(QString::fromUtf8(cmake.readAll()));
  if (!match.hasMatch()) return {};
  return {match.captured(1).toUShort(), match.captured(2).toUShort(), match.captured(3).toUShort(),
          match.captured(4).toUShort()};
}

TEST(FileVersionTextTest, ReadsTheVersionStampedIntoThisTestProgram) {
  const std::vector<quint16> version = ProjectVersion();
  ASSERT_EQ(version.size(), 4u) << "no project version in CMakeLists.txt";
  // The fourth number, the build, is parsed but has no place in the text. applicationFilePath
  // needs a QCoreApplication object to exist by now.
  EXPECT_EQ(FileVersionText(QCoreApplication::applicationFilePath()),
            FormatVersionText(version[0], version[1], version[2]));
}

// A little-endian ELF file made by hand: the header, the contents of the
// sections, then the section header table.
struct TSection {
  std::uint32_t Type;
  std::uint64_t Align;
  QByteArray Content;
};

// Writes the lowest byte first and grows the buffer with zeros when the field ends past it, so
// fields may be written in any order. Within the existing size it overwrites in place, which is
// how the cases below corrupt single fields. The width may be 8 at most, the size of the value.
void Put(QByteArray& out, qsizetype at, std::uint64_t value, int width) {
  if (out.size() < at + width) out.resize(at + width, '\0');
  for (int k = 0; k < width; ++k) out[at + k] = char(value >> (8 * k) & 0xff);
}

// The two size fields hold the lengths without padding, and the padding follows each part. The
// stamped note takes 12 header bytes and 7 name bytes, padded to 20, then 8 descriptor bytes: 28
// in all. With align 8 the same note is padded to 24 and ends at 32.
QByteArray Note(const QByteArray& name, std::uint32_t type, const QByteArray& desc, int align = 4) {
  QByteArray note;
  Put(note, 0, std::uint64_t(name.size()), 4);
  Put(note, 4, std::uint64_t(desc.size()), 4);
  Put(note, 8, type, 4);
  note += name;
  while (note.size() % align) note += '\0';
  note += desc;
  while (note.size() % align) note += '\0';
  return note;
}

QByteArray VersionDesc(quint16 major, quint16 minor, quint16 release, quint16 build) {
  QByteArray desc;
  Put(desc, 0, major, 2);
  Put(desc, 2, minor, 2);
  Put(desc, 4, release, 2);
  Put(desc, 6, build, 2);
  return desc;
}

// The explicit length keeps the closing zero byte, which ELF counts in the name size.
const QByteArray kVardel("Vardel\0", 7);
constexpr std::uint32_t kNote = 7, kProgBits = 1;

// entrySize 0: the layout's own section header size.
QByteArray Elf(bool is64, const std::vector<TSection>& sections, int entrySize = 0) {
  // Header and section header sizes are fixed by the ELF layouts: 64 and 64 bytes for 64-bit
  // files, 52 and 40 for 32-bit ones.
  const int headerSize = is64 ? 64 : 52;
  if (entrySize == 0) entrySize = is64 ? 64 : 40;
  const int w = is64 ? 8 : 4;
  QByteArray out(headerSize, '\0');
  out.replace(0, 4, "\177ELF");
  out[4] = is64 ? 2 : 1;
  out[5] = 1;  // little-endian
  out[6] = 1;
  std::vector<qsizetype> offsets;
  for (const TSection& s : sections) {
    while (out.size() % 8) out += '\0';
    offsets.push_back(out.size());
    out += s.Content;
  }
  while (out.size() % 8) out += '\0';
  const qsizetype table = out.size();
  // The table has one header more than there are sections given, so a file without sections still
  // has a table with one zeroed entry.
  const int count = int(sections.size()) + 1;  // section 0 is the empty one
  out.resize(table + qsizetype(count) * entrySize, '\0');
  for (size_t k = 0; k < sections.size(); ++k) {
    // Skips the empty entry 0. The fields written are type, file offset, size and alignment; the
    // others stay zero.
    const qsizetype at = table + qsizetype(k + 1) * entrySize;
    Put(out, at + 4, sections[k].Type, 4);
    Put(out, at + (is64 ? 24 : 16), std::uint64_t(offsets[k]), w);
    Put(out, at + (is64 ? 32 : 20), std::uint64_t(sections[k].Content.size()), w);
    Put(out, at + (is64 ? 48 : 32), sections[k].Align, w);
  }
  // The header is completed last because the table's offset is known only after the contents are
  // laid out.
  Put(out, is64 ? 40 : 32, std::uint64_t(table), w);
  Put(out, is64 ? 52 : 40, std::uint64_t(headerSize), 2);
  Put(out, is64 ? 58 : 46, std::uint64_t(entrySize), 2);
  Put(out, is64 ? 60 : 48, std::uint64_t(count), 2);
  return out;
}

// The note section has to stay last: cases below find its header by counting back from the end of
// the file.
QByteArray StampedElf(bool is64) {
  return Elf(is64, {{kProgBits, 16, QByteArray(40, 'c')},
                    {kNote, 4, Note(kVardel, 1, VersionDesc(2, 10, 3, 7))}});
}

struct TElfCase {
  const char* Name;
  std::function<QByteArray()> Bytes;
  const char* Text;
};

const TElfCase kElfCases[] = {
    {"64-bit", [] { return StampedElf(true); }, "2.103"},
    {"32-bit", [] { return StampedElf(false); }, "2.103"},
    {"1.7.0.5",
     [] {
       return Elf(true, {{kNote, 4, Note(kVardel, 1, VersionDesc(1, 7, 0, 5))}});
     },
     "1.70"},
    {"after other notes in the same section",
     [] {
       // Neither the first note, with a foreign name, nor the second, with the right name but type
       // 2, may end the search.
       return Elf(true, {{kNote, 4,
                          Note(QByteArray("GNU\0", 4), 3, QByteArray(20, 'b')) +
                              Note(kVardel, 2, QByteArray(8, 'x')) +
                              Note(kVardel, 1, VersionDesc(2, 10, 3, 7))}});
     },
     "2.103"},
    {"in the second note section",
     [] {
       // Here the foreign note has the wanted type 1, so the name has to be compared as well.
       return Elf(false, {{kNote, 4, Note(QByteArray("GNU\0", 4), 1, QByteArray(16, 'b'))},
                          {kNote, 4, Note(kVardel, 1, VersionDesc(2, 10, 3, 7))}});
     },
     "2.103"},
    {"in an 8-aligned note section",
     [] {
       // The first note fills 28 bytes and is padded to 32. A reader that pads to 4 would look for
       // the second note at 28 and miss it.
       return Elf(true, {{kNote, 8,
                          Note(QByteArray("GNU\0", 4), 5, QByteArray(12, 'b'), 8) +
                              Note(kVardel, 1, VersionDesc(2, 10, 3, 7), 8)}});
     },
     "2.103"},
    {"not in a note section",
     [] {
       // The note itself is valid; the section's type alone rules it out.
       return Elf(true, {{kProgBits, 4, Note(kVardel, 1, VersionDesc(2, 10, 3, 7))}});
     },
     ""},
    {"no sections", [] { return Elf(true, {}); }, ""},
    {"64-bit section headers larger than the layout's",
     [] {
       // The fields sit at their usual offsets inside the larger entries, so this pins that the
       // entry size must match the layout exactly.
       return Elf(true, {{kNote, 4, Note(kVardel, 1, VersionDesc(2, 10, 3, 7))}}, 80);
     },
     ""},
    {"32-bit section headers of the 64-bit size",
     [] {
       return Elf(false, {{kNote, 4, Note(kVardel, 1, VersionDesc(2, 10, 3, 7))}}, 64);
     },
     ""},
    {"another note type",
     [] {
       return Elf(true, {{kNote, 4, Note(kVardel, 2, VersionDesc(2, 10, 3, 7))}});
     },
     ""},
    {"another note name",
     [] {
       return Elf(true, {{kNote, 4, Note(QByteArray("Vardex\0", 7), 1, VersionDesc(2, 10, 3, 7))}});
     },
     ""},
    {"short descriptor",
     [] {
       // Six bytes still hold major, minor and release, yet a descriptor without the build number
       // is refused.
       return Elf(true, {{kNote, 4, Note(kVardel, 1, VersionDesc(2, 10, 3, 7).left(6))}});
     },
     ""},
    {"big-endian",
     [] {
       QByteArray elf = StampedElf(true);
       elf[5] = 2;
       return elf;
     },
     ""},
    {"unknown class",
     [] {
       QByteArray elf = StampedElf(true);
       elf[4] = 3;
       return elf;
     },
     ""},
    {"cut inside the header", [] { return StampedElf(true).left(30); }, ""},
    {"cut inside the section table",
     [] {
       const QByteArray elf = StampedElf(true);
       // The last section header keeps 44 of its 64 bytes.
       return elf.left(elf.size() - 20);
     },
     ""},
    {"section table beyond the end",
     [] {
       QByteArray elf = StampedElf(true);
       Put(elf, 40, std::uint64_t(1) << 40, 8);
       return elf;
     },
     ""},
    {"note section beyond the end",
     [] {
       QByteArray elf = StampedElf(false);
       const qsizetype noteHeader = elf.size() - 40;
       // Added in 32 bits, this offset and the section's 28 bytes wrap round to 12, which would
       // look like a place inside the file.
       Put(elf, noteHeader + 16, 0xFFFFFFF0, 4);
       return elf;
     },
     ""},
    {"note name size running past the section",
     [] {
       QByteArray note = Note(kVardel, 1, VersionDesc(2, 10, 3, 7));
       // Rounding this size up to a multiple of 4 in 32 bits gives 0, so a bounds check made after
       // such rounding would pass.
       Put(note, 0, 0xFFFFFFFF, 4);
       return Elf(true, {{kNote, 4, note}});
     },
     ""},
    {"note descriptor size running past the section",
     [] {
       QByteArray note = Note(kVardel, 1, VersionDesc(2, 10, 3, 7));
       // The descriptor starts at 20 in the note; 20 plus this size wraps to 12 in 32 bits, inside
       // the 28-byte section.
       Put(note, 4, 0xFFFFFFF8, 4);
       return Elf(true, {{kNote, 4, note}});
     },
     ""},
    {"text", [] { return QByteArray("just some text\nnot a program\n"); }, ""},
    {"empty", [] { return QByteArray(); }, ""},
};

TEST(FileVersionTextTest, HandMadeFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const TElfCase& c : kElfCases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(QStringLiteral("case"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.Bytes());
    // Closing flushes the bytes before the path is opened again for reading.
    file.close();
    EXPECT_EQ(FileVersionText(path), QString::fromLatin1(c.Text));
  }
}

// Records the longest read asked of the file: a read allocates what it asks
// for, whatever the file then delivers.
class TReadRecordingFile : public QFile {
 public:
  using QFile::QFile;
  qint64 LongestRead = 0;

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    LongestRead = std::max(LongestRead, maxSize);
    return QFile::readData(data, maxSize);
  }
};

// 1 KiB files whose fields claim far more than the file holds.
TEST(FileVersionTextTest, LengthsClaimedByTheFileNeverReadPastItsEnd) {
  constexpr int kFileSize = 1024;
  const auto padded = [](QByteArray bytes) {
    bytes.resize(kFileSize, '\0');
    return bytes;
  };
  const TElfCase cases[] = {
      {"65535 section headers of 65535 bytes",
       [&] {
         QByteArray elf = Elf(true, {});
         // The claimed table is 65535 times 65535 bytes, about 4 GB.
         Put(elf, 58, 0xFFFF, 2);
         Put(elf, 60, 0xFFFF, 2);
         return padded(elf);
       },
       ""},
      {"section 0 counting 65536 sections",
       [&] {
         QByteArray elf = Elf(true, {});
         Put(elf, 60, 0, 2);
         // A section count of 0 in the ELF header means that the real count is in the size field
         // of section 0, here the last 64 bytes of the file.
         Put(elf, elf.size() - 64 + 32, 65536, 8);
         return padded(elf);
       },
       ""},
      {"a note section of a megabyte",
       [&] {
         QByteArray elf = StampedElf(false);
         // Patches the size field of the last section header, which belongs to the note section.
         Put(elf, elf.size() - 40 + 20, 1 << 20, 4);
         return padded(elf);
       },
       ""},
      {"a stamped file for comparison", [&] { return padded(StampedElf(true)); }, "2.103"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const TElfCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString path = dir.filePath(QStringLiteral("claims"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(c.Bytes()), kFileSize);
    out.close();
    TReadRecordingFile file(path);
    // Unbuffered matters: otherwise QIODevice asks for blocks of its own buffer size, and the
    // recorded length would not be the reader's.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    EXPECT_EQ(FileVersionText(file), QString::fromLatin1(c.Text));
    // Proves that the reads went through the recorder; a value still at 0 would pass the upper
    // bound without testing it.
    EXPECT_GT(file.LongestRead, 0);
    EXPECT_LE(file.LongestRead, kFileSize);
  }
}

TEST(FileVersionTextTest, NothingToReadGivesAnEmptyText) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // An empty path, a missing file, a directory and a text file.
  const QString paths[] = {QString(), dir.filePath("missing"), dir.path(),
                           QStringLiteral(VARDEL_SOURCE_DIR "/CMakeLists.txt")};
  for (const QString& path : paths) {
    SCOPED_TRACE(qPrintable(path));
    EXPECT_TRUE(FileVersionText(path).isEmpty());
  }
}

}  // namespace
