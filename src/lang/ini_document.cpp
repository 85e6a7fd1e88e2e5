/*
 * Parses INI text in one pass into a list of sections, each with its entries in file order, and
 * answers lookups by walking that list. SetBytes decodes and hands over to SetText, which replaces
 * the former content as a whole. SectionExists and Value both start from FindSection.
 */
#include "lang/ini_document.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The bracket must be the last character: "[MSG] ;x" is an ordinary line of the section before it.
bool IsSectionHeader(const QString& line) {
  return line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']');
}

}  // namespace

QString TIniDocument::DecodeBytes(const QByteArray& bytes) {
  // Files without a byte-order mark are taken as UTF-8: that is what every
  // editor a technician would use writes by default.
  const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
  QStringDecoder decoder(encoding);  // drops the byte-order mark
  return decoder.decode(bytes);
}

QStringList TIniDocument::SplitLines(const QString& text) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  return text.split(lineBreak);
}

void TIniDocument::SetBytes(const QByteArray& bytes) { SetText(DecodeBytes(bytes)); }

void TIniDocument::SetText(const QString& text) {
  std::vector<Section> sections;
  for (const QString& raw : SplitLines(text)) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith(u';')) continue;
    if (IsSectionHeader(line)) {
      sections.push_back(Section{line.mid(1, line.size() - 2).trimmed(), 0, {}});
      continue;
    }
    if (sections.empty()) continue;  // nothing before the first header counts
    Section& current = sections.back();
    // Counted before the search for "=", so a section holding only "abc" exists although it has no
    // value to find.
    ++current.lineCount;
    // Only the first "=" divides: "a=b=c" gives key "a" and value "b=c".
    const int eq = line.indexOf(u'=');
    if (eq >= 0)
      current.entries.push_back(Entry{line.left(eq).trimmed(), line.mid(eq + 1).trimmed()});
  }
  sections_ = std::move(sections);
}

void TIniDocument::Clear() { sections_.clear(); }

// A repeated section is stored apart, never merged, so keys found only in the second one are out
// of reach. The pointer holds until the next SetText() or Clear().
const TIniDocument::Section* TIniDocument::FindSection(const QString& name) const {
  for (const Section& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

bool TIniDocument::SectionExists(const QString& section) const {
  const Section* s = FindSection(section);
  return s != nullptr && s->lineCount > 0;
}

std::optional<QString> TIniDocument::Value(const QString& section, const QString& key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  for (const Entry& e : s->entries)
    if (SameName(e.key, key)) return e.value;
  return std::nullopt;
}
