/*
 * Finds the texts of a component tree by building a key for each text from the component's kind or
 * name, its place in the tree and a letter for the property, then looking the key up in one
 * section of the loaded document. Loading fills that document and then the message catalogue;
 * applying only reads the document, so a load has to come first for there to be anything to set. A
 * key the document lacks leaves the text on the component as it was.
 */
#include "lang/utlanguagechanger.h"

#include <QFile>

#include "common/errors.h"
#include "lang/catalogue_refresh.h"

namespace {

const QString kResourceName = QStringLiteral("ID_LANGINI_");

// Kinds are compared by exact name: a kind derived from one of these is a
// different name and does not match.
bool IsKind(const IComponent& c, const char* kind) { return c.KindName() == QLatin1String(kind); }

struct LetterProperty {
  QChar letter;
  const QString& property;
};

}  // namespace

// The code "en" gives ":/TEXT/ID_LANGINI_EN".
QString TLanguageChanger::ResourcePath(const QString& code) {
  // Resource names are looked up without regard to letter case, and ours are
  // stored in upper case.
  return QStringLiteral(":/TEXT/") + (kResourceName + code).toUpper();
}

bool TLanguageChanger::LoadLanguage(const QString& code) {
  QFile resource(ResourcePath(code));
  if (!resource.open(QIODevice::ReadOnly))
    throw VardelError(QStringLiteral("Resource %1 not found").arg(kResourceName + code));
  LoadLanguageBytes(resource.readAll());
  // Failure leaves by exception, so a caller that gets a result always gets true.
  return true;
}

void TLanguageChanger::LoadLanguageBytes(const QByteArray& bytes) {
  // The document is replaced first because the refresh on the next line reads from it.
  document_.SetBytes(bytes);
  RefreshMessageCatalogue(document_);
}

void TLanguageChanger::ApplyTexts(IComponent& component, const QString& section,
                                  const QString& path, int depth) const {
  // The key comes from the kind, not the instance name: "TMainForm" looks up "CMainForm", so
  // components of one kind share this text within a section.
  const QString ownKey = QStringLiteral("C") + component.KindName().mid(1);
  if (const auto value = document_.Value(section, ownKey); value && component.HasOwnText())
    component.SetOwnText(*value);

  // Below the top level, keys carry the depth and the path. With an empty starting path, Button1
  // inside Panel1 gets the prefix "X1.Panel1.Button1." and its caption key is
  // "X1.Panel1.Button1.CButton1"; directly on the root it would be just "CButton1".
  const QString base = depth > 0 ? QStringLiteral("X") + QString::number(depth) + path : QString();
  for (int i = 0; i < component.OwnedCount(); ++i) {
    IComponent& owned = component.Owned(i);
    const QString name = owned.Name();
    // The path grows by this component's name and the depth by one together, so the number after X
    // matches the count of names in the path.
    if (owned.OwnedCount() > 0)
      ApplyTexts(owned, section, path + QStringLiteral(".") + name, depth + 1);
    const QString prefix =
        depth > 0 ? base + QStringLiteral(".") + name + QStringLiteral(".") : QString();
    ApplyOwnedTexts(owned, section, prefix);
  }
}

void TLanguageChanger::ApplyOwnedTexts(IComponent& owned, const QString& section,
                                       const QString& prefix) const {
  const QString name = owned.Name();
  auto find = [&](QChar letter) { return document_.Value(section, prefix + letter + name); };

  const LetterProperty textProperties[] = {{u'C', PropertyName::Caption},
                                           {u'T', PropertyName::Text},
                                           {u'H', PropertyName::Hint},
                                           {u'F', PropertyName::Filter}};
  for (const LetterProperty& p : textProperties) {
    const auto value = find(p.letter);
    // Both the text and the property must be there: a key for a property the component lacks is
    // passed over.
    if (value && owned.HasProperty(p.property)) owned.SetTextProperty(p.property, *value);
  }

  ApplyCollections(owned, section, prefix);

  if (const auto value = find(u'A'); value && IsKind(owned, "TLabeledEdit"))
    owned.SetEditLabelCaption(*value);
  if (const auto value = find(u'B'); value && IsKind(owned, "TLabeledEdit"))
    owned.SetEditLabelHint(*value);
  // The exact kind match keeps this hint away from a TLabeledEdit, which has its own letters
  // above.
  if (const auto value = find(u'D'); value && IsKind(owned, "TEdit")) owned.SetTextHint(*value);
}

void TLanguageChanger::ApplyCollections(IComponent& owned, const QString& section,
                                        const QString& prefix) const {
  const QString name = owned.Name();
  if (owned.HasProperty(PropertyName::Columns) || owned.HasProperty(PropertyName::Panels)) {
    // The index follows the name directly and counts from 0: the first column of List is "IList0".
    const QString key = prefix + QStringLiteral("I") + name;
    if (IsKind(owned, "TListView")) {
      for (int i = 0; i < owned.ColumnCount(); ++i)
        if (const auto value = document_.Value(section, key + QString::number(i)))
          owned.SetColumnCaption(i, *value);
    } else if (IsKind(owned, "TStatusBar")) {
      for (int i = 0; i < owned.PanelCount(); ++i)
        if (const auto value = document_.Value(section, key + QString::number(i)))
          owned.SetPanelText(i, *value);
    }
  }

  if (!owned.HasProperty(PropertyName::Items)) return;
  const QString itemPrefix = prefix + QStringLiteral("S") + name;
  if (IsKind(owned, "TRadioGroup") || IsKind(owned, "TListBox")) {
    ReplaceItems(owned, section, itemPrefix);
  } else if (IsKind(owned, "TComboBox")) {
    // Replacing item texts must neither move the selection nor look like a
    // user's choice to the window.
    const int selected = owned.SelectedIndex();
    owned.DetachChangeHandler();
    ReplaceItems(owned, section, itemPrefix);
    // The selection goes back while the handler is still detached, so that restoring it raises no
    // change either.
    owned.SetSelectedIndex(selected);
    owned.ReattachChangeHandler();
  }
}

void TLanguageChanger::ReplaceItems(IComponent& owned, const QString& section,
                                    const QString& itemPrefix) const {
  // The loop runs over the items already there: keys beyond the count add nothing, and an item
  // without a key keeps its text and place.
  for (int i = 0; i < owned.ItemCount(); ++i)
    if (const auto value = document_.Value(section, itemPrefix + QString::number(i)))
      owned.SetItem(i, *value);
}
