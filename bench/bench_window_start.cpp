// From constructing the main window to its first paint, against a bare window
// with the same controls at the same places and nothing behind them: the cost
// of what the window reads and sets up before it can be seen. Prints the best
// of a few rounds of each and their ratio.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/main_window/f_root.h"

namespace {

constexpr int Rounds = 7;

// A plain widget of the control's kind, with its text and place.
QWidget* BareLike(QWidget* control, QWidget* parent) {
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    auto* bare = new QComboBox(parent);
    for (int i = 0; i < combo->count(); ++i) bare->addItem(combo->itemText(i));
    return bare;
  }
  if (qobject_cast<QPlainTextEdit*>(control)) return new QPlainTextEdit(parent);
  if (qobject_cast<QTextEdit*>(control)) return new QTextEdit(parent);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return new QLineEdit(edit->text(), parent);
  if (auto* radio = qobject_cast<QRadioButton*>(control))
    return new QRadioButton(radio->text(), parent);
  if (auto* check = qobject_cast<QCheckBox*>(control)) return new QCheckBox(check->text(), parent);
  if (auto* tool = qobject_cast<QToolButton*>(control)) {
    auto* bare = new QToolButton(parent);
    bare->setIcon(tool->icon());
    return bare;
  }
  if (auto* button = qobject_cast<QPushButton*>(control))
    return new QPushButton(button->icon(), button->text(), parent);
  if (auto* label = qobject_cast<QLabel*>(control)) return new QLabel(label->text(), parent);
  if (auto* group = qobject_cast<QGroupBox*>(control)) return new QGroupBox(group->title(), parent);
  return new QWidget(parent);
}

std::unique_ptr<QWidget> BareWindow(const TFRoot& model) {
  auto window = std::make_unique<QWidget>();
  window->resize(model.size());
  QHash<const QWidget*, QWidget*> copies{{&model, window.get()}};
  for (QWidget* control : model.findChildren<QWidget*>()) {
    if (control->isWindow()) continue;
    QWidget* parent = copies.value(control->parentWidget());
    if (!parent) continue;
    QWidget* bare = BareLike(control, parent);
    bare->setGeometry(control->geometry());
    bare->setVisible(!control->isHidden());
    copies.insert(control, bare);
  }
  return window;
}

// Milliseconds from `make` to the window shown and painted once; what it
// does after that is left to run outside the time.
double TimeToShown(const std::function<std::unique_ptr<QWidget>()>& make) {
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QWidget> window = make();
  window->show();
  window->grab();
  const double ms = clock.nsecsElapsed() / 1e6;
  QCoreApplication::processEvents();
  window.reset();
  QCoreApplication::processEvents();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  // One port in the list, so that it is described as on a station.
  const QString ports = config.filePath(QStringLiteral("Telmar/Vardel/ports"));
  QDir().mkpath(ports);
  QFile::link(QStringLiteral("/dev/null"), ports + QStringLiteral("/COM5"));
  QApplication app(argc, argv);

  const auto makeWindow = [] { return std::unique_ptr<QWidget>(new TFRoot(TFRootServices{})); };
  std::unique_ptr<QWidget> model = makeWindow();
  const auto makeBare = [&] { return BareWindow(static_cast<const TFRoot&>(*model)); };
  TimeToShown(makeWindow);  // the first of each loads what stays loaded
  TimeToShown(makeBare);

  double window = 1e9;
  double bare = 1e9;
  for (int round = 0; round < Rounds; ++round) {
    window = std::min(window, TimeToShown(makeWindow));
    bare = std::min(bare, TimeToShown(makeBare));
  }
  std::printf("window to shown: %.2f ms, bare controls: %.2f ms, ratio %.2f\n", window, bare,
              window / bare);
  return 0;
}
