#include "app/main_window/widget_components.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <vector>

#include "app/main_window/f_root.h"

namespace {

enum TPropertyFlag : unsigned {
  kCaption = 1u << 0,
  kText = 1u << 1,
  kHint = 1u << 2,
  kFilter = 1u << 3,
  kColumns = 1u << 4,
  kPanels = 1u << 5,
  kItems = 1u << 6,
};

// Which of the named text properties each kind publishes. A kind that is not
// listed has none of them.
struct TKindProperties {
  const char* kind;
  unsigned properties;
};
const TKindProperties kKinds[] = {
    {"TFRoot", kCaption | kHint},
    {"TLabel", kCaption | kHint},
    {"TBoundLabel", kCaption | kHint},
    {"TEdit", kText | kHint},
    {"TLabeledEdit", kText | kHint},
    {"TComboBox", kText | kHint | kItems},
    {"TSpeedButton", kCaption | kHint},
    {"TToolButton", kCaption | kHint},
    {"TToolBar", kCaption | kHint},
    {"TRadioButton", kCaption | kHint},
    {"TPanel", kCaption | kHint},
    {"TMemo", kHint},
    {"TImage", kHint},
    {"TAction", kCaption | kHint},
    {"TActionList", 0},
    {"TImageList", 0},
    {"TIdIcmpClient", 0},
    {"TClientSocket", 0},
    {"TComPort", 0},
};

unsigned PropertiesOf(const QString& kind) {
  for (const TKindProperties& k : kKinds)
    if (kind == QLatin1String(k.kind)) return k.properties;
  return 0;
}

unsigned FlagOf(const QString& property) {
  static const std::pair<const QString*, unsigned> names[] = {
      {&PropertyName::Caption, kCaption}, {&PropertyName::Text, kText},
      {&PropertyName::Hint, kHint},       {&PropertyName::Filter, kFilter},
      {&PropertyName::Columns, kColumns}, {&PropertyName::Panels, kPanels},
      {&PropertyName::Items, kItems}};
  for (const auto& [name, flag] : names)
    if (*name == property) return flag;
  return 0;
}

// The caption a component shows: a label's or a button's text, an action's
// text; for a window, a tool bar or a panel, the title Qt keeps for it.
void SetCaption(QObject* object, const QString& value) {
  if (auto* label = qobject_cast<QLabel*>(object))
    label->setText(value);
  else if (auto* button = qobject_cast<QAbstractButton*>(object))
    button->setText(value);
  else if (auto* action = qobject_cast<QAction*>(object))
    action->setText(value);
  else if (auto* widget = qobject_cast<QWidget*>(object))
    widget->setWindowTitle(value);
}

// The content of an edit field; for a combo box the text in its edit part
// (or, when it has none, the item of that text).
void SetText(QObject* object, const QString& value) {
  if (auto* edit = qobject_cast<QLineEdit*>(object))
    edit->setText(value);
  else if (auto* combo = qobject_cast<QComboBox*>(object))
    combo->setCurrentText(value);
}

void SetHint(QObject* object, const QString& value) {
  if (auto* widget = qobject_cast<QWidget*>(object))
    widget->setToolTip(value);
  else if (auto* action = qobject_cast<QAction*>(object))
    action->setToolTip(value);
}

class TWidgetComponent : public IComponent {
 public:
  TWidgetComponent(QString name, QString kind, QObject* object)
      : name_(std::move(name)),
        kind_(std::move(kind)),
        object_(object),
        properties_(PropertiesOf(kind_)) {}

  void Own(std::unique_ptr<TWidgetComponent> component) { owned_.push_back(std::move(component)); }

  QString Name() const override { return name_; }
  QString KindName() const override { return kind_; }
  int OwnedCount() const override { return static_cast<int>(owned_.size()); }
  IComponent& Owned(int index) override { return *owned_.at(index); }

  // A control's text is its caption where it has one, else its content.
  bool HasOwnText() const override { return properties_ & (kCaption | kText); }
  void SetOwnText(const QString& text) override {
    if (properties_ & kCaption)
      SetCaption(object_, text);
    else
      SetText(object_, text);
  }

  bool HasProperty(const QString& name) const override { return properties_ & FlagOf(name); }
  void SetTextProperty(const QString& name, const QString& value) override {
    if (name == PropertyName::Caption)
      SetCaption(object_, value);
    else if (name == PropertyName::Text)
      SetText(object_, value);
    else if (name == PropertyName::Hint)
      SetHint(object_, value);
  }

  int ItemCount() const override { return Combo() ? Combo()->count() : 0; }
  void SetItem(int index, const QString& value) override {
    if (Combo()) Combo()->setItemText(index, value);
  }
  int SelectedIndex() const override { return Combo() ? Combo()->currentIndex() : -1; }
  // Setting the index a combo box already has would put that entry's text
  // over whatever the user has typed into its edit part.
  void SetSelectedIndex(int index) override {
    if (Combo() && Combo()->currentIndex() != index) Combo()->setCurrentIndex(index);
  }
  // The window reacts to a combo box through its signals: silencing them is
  // what takes the change handler off.
  void DetachChangeHandler() override {
    if (Combo()) wasBlocked_ = Combo()->blockSignals(true);
  }
  void ReattachChangeHandler() override {
    if (Combo()) Combo()->blockSignals(wasBlocked_);
  }

  void SetEditLabelCaption(const QString& value) override {
    if (QLabel* label = EditLabel()) label->setText(value);
  }
  void SetEditLabelHint(const QString& value) override {
    if (QLabel* label = EditLabel()) label->setToolTip(value);
  }
  void SetTextHint(const QString& value) override {
    if (auto* edit = qobject_cast<QLineEdit*>(object_)) edit->setPlaceholderText(value);
  }

 private:
  QComboBox* Combo() const { return qobject_cast<QComboBox*>(object_); }
  QLabel* EditLabel() const {
    auto* labelled = qobject_cast<TLabeledEdit*>(object_);
    return labelled ? labelled->EditLabel : nullptr;
  }

  QString name_;
  QString kind_;
  QObject* object_;
  unsigned properties_;
  bool wasBlocked_ = false;
  std::vector<std::unique_ptr<TWidgetComponent>> owned_;
};

std::unique_ptr<TWidgetComponent> ComponentOf(const TOwnedComponent& registered) {
  auto component =
      std::make_unique<TWidgetComponent>(registered.Name, registered.KindName, registered.Object);
  if (auto* labelled = qobject_cast<TLabeledEdit*>(registered.Object))
    component->Own(std::make_unique<TWidgetComponent>(
        QStringLiteral("SubLabel"), QStringLiteral("TBoundLabel"), labelled->EditLabel));
  return component;
}

}  // namespace

std::unique_ptr<IComponent> WindowComponentTree(TFRoot& window) {
  auto root =
      std::make_unique<TWidgetComponent>(window.objectName(), QStringLiteral("TFRoot"), &window);
  for (const TOwnedComponent& registered : window.OwnedComponents())
    root->Own(ComponentOf(registered));
  return root;
}
