#pragma once
// What the language changer needs to know about a component tree, without
// any window toolkit: names, exact kind names, ownership in creation order,
// which named text properties a component has, and setters for them. The
// window implements it over its widgets; tests build trees of their own.

#include <QString>

// The named properties a language key can address.
namespace PropertyName {
inline const QString Caption = QStringLiteral("Caption");
inline const QString Text = QStringLiteral("Text");
inline const QString Hint = QStringLiteral("Hint");
inline const QString Filter = QStringLiteral("Filter");
inline const QString Columns = QStringLiteral("Columns");
inline const QString Panels = QStringLiteral("Panels");
inline const QString Items = QStringLiteral("Items");
}  // namespace PropertyName

class IComponent {
 public:
  virtual ~IComponent() = default;

  virtual QString Name() const = 0;
  // The exact kind name as the keys spell it ("TFRoot", "TLabel", ...); a
  // derived kind has a name of its own.
  virtual QString KindName() const = 0;

  // The components this one owns, in creation order.
  virtual int OwnedCount() const = 0;
  virtual IComponent& Owned(int index) = 0;

  // Own text: the caption of a window, the content of an edit field.
  virtual bool HasOwnText() const = 0;
  virtual void SetOwnText(const QString& text) = 0;

  // One of the seven names of PropertyName.
  virtual bool HasProperty(const QString& name) const = 0;
  // Caption, Text, Hint or Filter; called only when HasProperty says so.
  virtual void SetTextProperty(const QString& name, const QString& value) = 0;

  // Collections: list view columns, status bar panels, item lists.
  virtual int ColumnCount() const { return 0; }
  virtual void SetColumnCaption(int, const QString&) {}
  virtual int PanelCount() const { return 0; }
  virtual void SetPanelText(int, const QString&) {}
  virtual int ItemCount() const { return 0; }
  virtual void SetItem(int, const QString&) {}

  // Combo boxes: the selection and the change handler, kept across item edits.
  virtual int SelectedIndex() const { return -1; }
  virtual void SetSelectedIndex(int) {}
  virtual void DetachChangeHandler() {}
  virtual void ReattachChangeHandler() {}

  // Labelled edit fields: their attached label.
  virtual void SetEditLabelCaption(const QString&) {}
  virtual void SetEditLabelHint(const QString&) {}

  // Edit fields: the grey cue text shown while empty.
  virtual void SetTextHint(const QString&) {}
};
