/*
 * Makes the bars of a chart view reachable for assistive tools as child buttons. Qt calls
 * ChartFactory for a widget; if the view's parent implements IChartBars, a TChartViewAccessible
 * answers for the view and makes a TBarAccessible when a tool first asks for that bar. A bar
 * object stores just its view and number and asks the parent for text, place and press. Before it
 * uses its list of bars, the view's object calls Sync, which empties the list when the parent has
 * rebuilt its charts.
 */
#include "app/journal_window/chart_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QChartView>
#include <QPointer>
#include <QWindow>
#include <vector>

namespace {

// Looked up anew at each use, so a view that is gone or has another kind of parent gives null, and
// callers must test for it.
IChartBars* BarsOf(const QWidget* view) {
  return view ? dynamic_cast<IChartBars*>(view->parentWidget()) : nullptr;
}

// One bar: a button without children. It holds its view weakly, as a tool
// may keep it after the window has gone.
class TBarAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TBarAccessible(QChartView* view, int bar) : view_(view), bar_(bar) {}

  bool isValid() const override {
    const IChartBars* bars = BarsOf(view_);
    return bars && bar_ < bars->BarCount(view_);
  }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text kind) const override {
    if (kind != QAccessible::Name || !isValid()) return QString();
    return BarsOf(view_)->BarText(view_, bar_);
  }
  void setText(QAccessible::Text, const QString&) override {}
  // Qt expects screen coordinates here, while BarRect answers in the view's; childAt also compares
  // its point with this rectangle.
  QRect rect() const override {
    if (!isValid()) return QRect();
    const QRect local = BarsOf(view_)->BarRect(view_, bar_);
    return QRect(view_->mapToGlobal(local.topLeft()), local.size());
  }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.invalid = !isValid();
    return state;
  }
  // The cast matters: with two base classes the action part has its own address, and a plain this
  // turned into void* would point to the other base.
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction() && isValid()) BarsOf(view_)->PressBar(view_, bar_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QChartView> view_;
  int bar_;
};

// A chart view whose children are its bars. The bars' objects are made as a
// tool asks for them, kept in Qt's registry of accessible objects, and
// dropped when the chart is made again or the view goes (the registry's way
// for objects that are not QObjects).
class TChartViewAccessible : public QAccessibleWidget {
 public:
  explicit TChartViewAccessible(QChartView* view) : QAccessibleWidget(view, QAccessible::Chart) {}
  ~TChartViewAccessible() override { Drop(); }

  int childCount() const override {
    Sync();
    return int(ids_.size());
  }
  QAccessibleInterface* child(int index) const override {
    Sync();
    if (index < 0 || index >= int(ids_.size())) return nullptr;
    QAccessible::Id& id = ids_[size_t(index)];
    // An id of 0 means not made yet. Registering hands the object to Qt's registry, so it is freed
    // through its id in Drop and not by a delete here.
    if (!id) id = QAccessible::registerAccessibleInterface(new TBarAccessible(View(), index));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    Sync();
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] && QAccessible::accessibleInterface(ids_[i]) == child) return int(i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (QAccessibleInterface* bar = child(i); bar && bar->rect().contains(x, y)) return bar;
    return nullptr;
  }

 private:
  QChartView* View() const { return static_cast<QChartView*>(widget()); }
  // Runs inside const queries, hence the mutable fields. If 6 bars of generation 4 become 6 bars
  // of generation 5, the count is equal but the generation differs, so the old objects are dropped
  // and six zero ids take their place.
  void Sync() const {
    const IChartBars* bars = BarsOf(View());
    const quint64 generation = bars ? bars->BarsGeneration() : 0;
    const size_t count = bars ? size_t(bars->BarCount(View())) : 0;
    if (generation == generation_ && count == ids_.size()) return;
    Drop();
    generation_ = generation;
    ids_.assign(count, 0);
  }
  void Drop() const {
    for (const QAccessible::Id id : ids_)
      if (id) QAccessible::deleteAccessibleInterface(id);
    ids_.clear();
  }

  mutable std::vector<QAccessible::Id> ids_;
  // Starts at the highest value, which a counter going up from a low number does not meet, so the
  // first Sync fills the list.
  mutable quint64 generation_ = ~quint64(0);
};

// Null leaves the object to Qt's other factories and its default, so chart views elsewhere in the
// application keep their usual behaviour.
QAccessibleInterface* ChartFactory(const QString& className, QObject* object) {
  if (className != QLatin1String("QChartView") || !object || !object->isWidgetType())
    return nullptr;
  auto* view = static_cast<QChartView*>(object);
  return BarsOf(view) ? new TChartViewAccessible(view) : nullptr;
}

}  // namespace

// The static's initialiser runs once, so each TJournalCharts can call this without adding the
// factory again.
void InstallChartAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(ChartFactory);
    return true;
  }();
  Q_UNUSED(installed);
}
