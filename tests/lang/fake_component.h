/*
 * Answers the questions of the walk from what a test has set up and keeps what the walk writes in
 * public fields for the test to read afterwards. Children are owned through the tree, and the
 * column, panel and item lists must be filled beforehand, since the setters only replace existing
 * entries. Item and selection changes share one path that counts handler runs, so detaching first,
 * restoring the selection and reattaching last leaves the count at zero.
 */
#pragma once
// A component tree for the language changer's walk, recording every text set
// on it. Combo boxes behave like the platform's: replacing an item clears the
// selection and, while the change handler is attached, fires it.

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "lang/component_model.h"

class FakeComponent : public IComponent {
 public:
  FakeComponent(QString name, QString kind, QSet<QString> properties)
      : name_(std::move(name)), kind_(std::move(kind)), properties_(std::move(properties)) {}

  FakeComponent& Add(std::unique_ptr<FakeComponent> child) {
    children_.push_back(std::move(child));
    // The reference stays valid when more children are added: the vector may move its pointers,
    // but the child itself stays where it is on the heap.
    return *children_.back();
  }
  FakeComponent& Add(const QString& name, const QString& kind, QSet<QString> properties) {
    return Add(std::make_unique<FakeComponent>(name, kind, std::move(properties)));
  }

  QString Name() const override { return name_; }
  QString KindName() const override { return kind_; }
  int OwnedCount() const override { return static_cast<int>(children_.size()); }
  IComponent& Owned(int index) override { return *children_.at(index); }

  bool HasOwnText() const override { return hasOwnText; }
  void SetOwnText(const QString& text) override { ownText = text; }

  bool HasProperty(const QString& name) const override { return properties_.contains(name); }
  // Stores the text without asking HasProperty, so a write to a property the component lacks shows
  // up in texts.
  void SetTextProperty(const QString& name, const QString& value) override { texts[name] = value; }

  int ColumnCount() const override { return static_cast<int>(columns.size()); }
  void SetColumnCaption(int i, const QString& v) override { columns[i] = v; }
  int PanelCount() const override { return static_cast<int>(panels.size()); }
  void SetPanelText(int i, const QString& v) override { panels[i] = v; }
  int ItemCount() const override { return static_cast<int>(items.size()); }
  void SetItem(int i, const QString& v) override {
    items[i] = v;
    // With index 2 selected and the handler attached, the first replaced item drops the selection
    // to -1 and counts one run; further items find -1 already set and add none.
    if (kind_ == QLatin1String("TComboBox")) ChangeSelection(-1);
  }

  int SelectedIndex() const override { return selected; }
  void SetSelectedIndex(int i) override { ChangeSelection(i); }
  void DetachChangeHandler() override {
    handlerAttached = false;
    calls << QStringLiteral("detach");
  }
  void ReattachChangeHandler() override {
    handlerAttached = true;
    calls << QStringLiteral("reattach");
  }

  // A labelled edit's label is also a component it owns: the same texts.
  void SetEditLabelCaption(const QString& v) override {
    editLabelCaption = v;
    if (boundLabel) boundLabel->texts[PropertyName::Caption] = v;
  }
  void SetEditLabelHint(const QString& v) override {
    editLabelHint = v;
    if (boundLabel) boundLabel->texts[PropertyName::Hint] = v;
  }
  void SetTextHint(const QString& v) override { textHint = v; }

  bool hasOwnText = true;
  QString ownText = QStringLiteral("<own>");
  QMap<QString, QString> texts;
  QStringList columns, panels, items;
  int selected = -1;
  bool handlerAttached = true;
  int changeHandlerRuns = 0;
  QStringList calls;
  QString editLabelCaption = QStringLiteral("<label>");
  QString editLabelHint = QStringLiteral("<label hint>");
  QString textHint = QStringLiteral("<cue>");
  // Not owned; it has to outlive the edit's use of it. Null means that label texts are recorded
  // only on the edit.
  FakeComponent* boundLabel = nullptr;

 private:
  void ChangeSelection(int i) {
    if (selected == i) return;
    selected = i;
    if (handlerAttached) ++changeHandlerRuns;
  }

  QString name_, kind_;
  QSet<QString> properties_;
  std::vector<std::unique_ptr<FakeComponent>> children_;
};
