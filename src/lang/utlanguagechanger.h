#pragma once
// Turns a language resource into screen texts: LoadLanguage reads the
// resource into the language document and refreshes the message catalogue;
// ApplyTexts sets the texts of a component tree from one section of it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <vector>

#include "lang/component_model.h"
#include "lang/ini_document.h"

// One offered language.
struct TLangData {
  TLangData(const QString& code, const QString& name, int number, QObject* object)
      : Code(code), Name(name), Number(number), Object(object) {}

  QString Code;  // "PL", "EN"
  QString Name;  // the language's own name
  int Number;
  QObject* Object;  // not owned, may be null
};

class TLanguageChanger {
 public:
  // The document stays empty until the first load: it is not bound to any
  // file on disk, so nothing but a language resource ever reaches the screen.
  TLanguageChanger() = default;

  std::vector<TLangData> Languages;

  // Loads the resource ID_LANGINI_<code>. Throws VardelError("Resource
  // ID_LANGINI_<code> not found") before changing anything when it is missing.
  bool LoadLanguage(const QString& code);

  // What LoadLanguage does once it has the resource's bytes: replaces the
  // whole document and refreshes the catalogue (also for hand-made texts).
  void LoadLanguageBytes(const QByteArray& bytes);

  void ApplyTexts(IComponent& component, const QString& section, const QString& path,
                  int depth) const;

  const TIniDocument& Document() const { return document_; }

  static QString ResourcePath(const QString& code);

 private:
  void ApplyOwnedTexts(IComponent& owned, const QString& section, const QString& prefix) const;
  void ApplyCollections(IComponent& owned, const QString& section, const QString& prefix) const;
  void ReplaceItems(IComponent& owned, const QString& section, const QString& itemPrefix) const;

  TIniDocument document_;
};
