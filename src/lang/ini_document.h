#pragma once
// An in-memory INI document: sections of key=value entries, read from text
// and never written back. Lookups ignore letter case; where a section name or
// a key repeats, the first one wins.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class TIniDocument {
 public:
  // Replaces the whole content with the given text.
  void SetText(const QString& text);
  // Decodes bytes (the byte-order mark picks the encoding, UTF-8 without one)
  // and replaces the whole content with them.
  void SetBytes(const QByteArray& bytes);
  void Clear();

  // A section is present only when it holds at least one line.
  bool SectionExists(const QString& section) const;
  // The value of key in section, or nothing when either is missing.
  std::optional<QString> Value(const QString& section, const QString& key) const;

  static QString DecodeBytes(const QByteArray& bytes);

 private:
  struct Entry {
    QString key;
    QString value;
  };
  struct Section {
    QString name;
    int lineCount = 0;  // every non-comment line, with or without "="
    std::vector<Entry> entries;
  };

  const Section* FindSection(const QString& name) const;
  static QStringList SplitLines(const QString& text);

  std::vector<Section> sections_;
};
