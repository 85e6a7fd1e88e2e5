#include "common/file_version.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

constexpr char VersionNoteName[] = "Vardel";  // with its terminating zero: 7 bytes
constexpr std::uint32_t VersionNoteType = 1;
constexpr std::uint32_t VersionNoteDescSize = 8;

constexpr std::uint32_t SectionTypeNote = 7;  // SHT_NOTE
// Note sections are small; anything claiming more is not what we look for.
constexpr std::uint64_t LargestNoteSection = 1 << 20;
// Beyond this many section headers the file is not a sane executable.
constexpr std::uint64_t MostSections = 1 << 16;

struct TVersion {
  quint16 Major, Minor, Release, Build;
};

// Little-endian fields out of a byte buffer, every access bounds-checked.
class TLittleEndian {
 public:
  explicit TLittleEndian(const QByteArray& bytes) : bytes_(bytes) {}

  bool Has(std::uint64_t offset, std::uint64_t length) const {
    const auto size = std::uint64_t(bytes_.size());
    return offset <= size && length <= size - offset;
  }
  std::uint64_t Read(std::uint64_t offset, int width) const {
    std::uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k)
      value = value << 8 | std::uint8_t(bytes_[qsizetype(offset + k)]);
    return value;
  }
  const char* At(std::uint64_t offset) const { return bytes_.constData() + offset; }

 private:
  const QByteArray& bytes_;
};

// Where the fields of the ELF header and of one section header lie; they
// differ only between the 32-bit and the 64-bit layout.
struct TElfLayout {
  int HeaderSize;
  int AddressWidth;
  std::uint64_t SectionTableOffsetAt, SectionHeaderSizeAt, SectionCountAt;
  std::uint64_t SectionTypeAt, SectionOffsetAt, SectionSizeAt, SectionAlignAt;
  std::uint64_t SectionHeaderSize;
};

constexpr TElfLayout Elf32Layout{52, 4, 32, 46, 48, 4, 16, 20, 32, 40};
constexpr TElfLayout Elf64Layout{64, 8, 40, 58, 60, 4, 24, 32, 48, 64};

std::optional<TElfLayout> LayoutOf(const QByteArray& ident) {
  if (ident.size() < 16 || !ident.startsWith("\177ELF")) return std::nullopt;
  if (ident[5] != 1) return std::nullopt;  // little-endian only
  if (ident[4] == 1) return Elf32Layout;
  if (ident[4] == 2) return Elf64Layout;
  return std::nullopt;
}

// Never asks for more than the file holds past offset: a damaged or hostile
// file may claim lengths of gigabytes, and a read allocates what it asks for.
QByteArray ReadAt(QIODevice& file, std::uint64_t offset, std::uint64_t length) {
  const auto size = std::uint64_t(std::max<qint64>(file.size(), 0));
  if (offset > size || !file.seek(qint64(offset))) return QByteArray();
  return file.read(qint64(std::min(length, size - offset)));
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of one SHT_NOTE section for ours.
std::optional<TVersion> VersionInNotes(const QByteArray& notes, std::uint64_t alignment) {
  const TLittleEndian in(notes);
  std::uint64_t at = 0;
  while (in.Has(at, 12)) {
    const std::uint64_t nameSize = in.Read(at, 4);
    const std::uint64_t descSize = in.Read(at + 4, 4);
    const std::uint64_t type = in.Read(at + 8, 4);
    const std::uint64_t nameAt = at + 12;
    const std::uint64_t descAt = AlignUp(nameAt + nameSize, alignment);
    if (!in.Has(nameAt, nameSize) || !in.Has(descAt, descSize)) return std::nullopt;
    if (nameSize == sizeof VersionNoteName &&
        std::equal(VersionNoteName, VersionNoteName + nameSize, in.At(nameAt)) &&
        type == VersionNoteType && descSize == VersionNoteDescSize) {
      return TVersion{quint16(in.Read(descAt, 2)), quint16(in.Read(descAt + 2, 2)),
                      quint16(in.Read(descAt + 4, 2)), quint16(in.Read(descAt + 6, 2))};
    }
    at = AlignUp(descAt + descSize, alignment);
  }
  return std::nullopt;
}

struct TSection {
  std::uint64_t Type, Offset, Size, Align;
};

TSection SectionAt(const TLittleEndian& table, std::uint64_t at, const TElfLayout& layout) {
  const int w = layout.AddressWidth;
  return {table.Read(at + layout.SectionTypeAt, 4), table.Read(at + layout.SectionOffsetAt, w),
          table.Read(at + layout.SectionSizeAt, w), table.Read(at + layout.SectionAlignAt, w)};
}

std::optional<TVersion> VersionInFile(QIODevice& file) {
  const QByteArray ident = ReadAt(file, 0, 16);
  const std::optional<TElfLayout> layout = LayoutOf(ident);
  if (!layout) return std::nullopt;
  const QByteArray header = ReadAt(file, 0, std::uint64_t(layout->HeaderSize));
  const TLittleEndian h(header);
  if (!h.Has(0, std::uint64_t(layout->HeaderSize))) return std::nullopt;

  const std::uint64_t tableAt = h.Read(layout->SectionTableOffsetAt, layout->AddressWidth);
  const std::uint64_t entrySize = h.Read(layout->SectionHeaderSizeAt, 2);
  std::uint64_t count = h.Read(layout->SectionCountAt, 2);
  // Each layout has its one section header size; any other means the fields
  // are not where we would read them.
  if (tableAt == 0 || entrySize != layout->SectionHeaderSize) return std::nullopt;
  if (count == 0) {
    // More sections than the header's field holds: section 0 carries the count.
    const QByteArray first = ReadAt(file, tableAt, entrySize);
    const TLittleEndian f(first);
    if (!f.Has(0, layout->SectionHeaderSize)) return std::nullopt;
    count = SectionAt(f, 0, *layout).Size;
  }
  if (count > MostSections) return std::nullopt;

  const QByteArray table = ReadAt(file, tableAt, count * entrySize);
  const TLittleEndian t(table);
  if (!t.Has(0, count * entrySize)) return std::nullopt;
  for (std::uint64_t k = 0; k < count; ++k) {
    const TSection section = SectionAt(t, k * entrySize, *layout);
    if (section.Type != SectionTypeNote || section.Size > LargestNoteSection) continue;
    const QByteArray notes = ReadAt(file, section.Offset, section.Size);
    if (std::uint64_t(notes.size()) != section.Size) continue;
    const std::uint64_t alignment = section.Align == 8 ? 8 : 4;
    if (auto version = VersionInNotes(notes, alignment)) return version;
  }
  return std::nullopt;
}

}  // namespace

QString FormatVersionText(quint16 major, quint16 minor, quint16 release) {
  return QString::number(major) + QLatin1Char('.') + QString::number(minor) +
         QString::number(release);
}

QString FileVersionText(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return QString();
  return FileVersionText(file);
}

QString FileVersionText(QIODevice& file) {
  const std::optional<TVersion> version = VersionInFile(file);
  if (!version) return QString();
  return FormatVersionText(version->Major, version->Minor, version->Release);
}
