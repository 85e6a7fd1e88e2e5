// The station mode's tool button after the find button, its Ctrl+T, and the
// jigs it starts with: the current target and the presets chosen.
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "app/main_window/window_journal.h"
#include "app/station_window/station_window.h"
#include "lang/ulngstrings.h"
#include "links/com_ports.h"
#include "programming/lan_sequence.h"
#include "programming/run_launch.h"
#include "programming/run_targets.h"
#include "settings/presets.h"

namespace {

// Three jigs side by side in the toolbar's 16-pixel size, the middle one lit.
QIcon StationIcon() {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setPen(QPen(QColor(0x2A, 0x4E, 0x7A), 1));
  for (int i = 0; i < 3; ++i) {
    painter.setBrush(i == 1 ? QColor(0x2E, 0xA0, 0x4A) : QColor(0xD8, 0xEC, 0xFA));
    painter.drawRect(QRectF(0.5 + 5 * i, 4.5, 4, 7));
  }
  painter.end();
  return QIcon(picture);
}

TJig LanJig(const QString& host, int port, const TRunRequest& base) {
  TJig jig{host + QLatin1Char(':') + QString::number(port), base};
  jig.request.transport = TTransportKind::Lan;
  jig.request.lanHost = host;
  jig.request.lanPort = port;
  return jig;
}

TJig ComJig(const ISequenceHost::TComPortChoice& port, const TRunRequest& base) {
  TJig jig{port.name, base};
  jig.request.transport = TTransportKind::Com;
  jig.request.comName = port.name;
  jig.request.comDevicePath = port.device;
  return jig;
}

// Whether the jig is one of those taken before, told apart as vardel-cli
// station tells its jigs apart: one address and port however its octets are
// written, one serial device however its port is named. A jig that is no
// target at all stays, for its runs to fail as they would.
bool TakenBefore(TTargetList& taken, const TJig& jig) {
  TRunTarget target;
  if (jig.request.transport == TTransportKind::Lan)
    return ParseLanTarget(jig.name, &target) && !taken.AddLan(jig.name).isEmpty();
  const QString port =
      ComPortNumber(jig.request.comName) > 0 ? jig.request.comName : jig.request.comDevicePath;
  return ParseComTarget(port, &target) && !taken.AddCom(port).isEmpty();
}

// The presets to add as further jigs, ticked in a small list; empty when
// the user cancels.
std::optional<QStringList> ChoosePresets(QWidget* parent, const QStringList& names) {
  QDialog dialog(parent);
  dialog.setWindowTitle(Msg(MsgStationMode));
  auto* list = new QListWidget(&dialog);
  list->setAccessibleName(Msg(MsgStationPresets));
  for (const QString& name : names) {
    auto* item = new QListWidgetItem(name, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(Msg(MsgStationPresets), &dialog));
  layout->addWidget(list);
  layout->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QStringList chosen;
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->checkState() == Qt::Checked) chosen << list->item(i)->text();
  return chosen;
}

}  // namespace

void TFRoot::BuildStation() {
  acStation = new QAction(StationIcon(), QString(), this);
  tbStation = AddToolAction(acStation, QStringLiteral("Station"),
                            QKeySequence(Qt::CTRL | Qt::Key_T), [this] { acStationExecute(); });
  RetranslateStation();
}

void TFRoot::RetranslateStation() {
  RetranslateToolAction(acStation, tbStation, Msg(MsgStationMode));
  if (station_) station_->Retranslate();
}

void TFRoot::acStationExecute() {
  QStringList presets;
  for (int i = 0; i < cbPresets->count(); ++i) presets << cbPresets->itemText(i);
  if (presets.isEmpty()) {
    StartStationMode({});
    return;
  }
  if (const std::optional<QStringList> chosen = ChoosePresets(this, presets))
    StartStationMode(*chosen);
}

void TFRoot::StartStationMode(const QStringList& presetNames) {
  if (station_) {
    station_->raise();
    station_->activateWindow();
    return;
  }
  // The window's own run has the device now.
  if (ProgrammingRunActive()) return;
  if (!FirmwareReadyForRun(*this, false)) return;
  TRunRequest base = RequestForHeldImage(false);
  base.confirmSeconds = services_.stationConfirmSeconds;
  std::vector<TJig> jigs;
  if (rbLAN->isChecked())
    jigs.push_back(LanJig(LanHostText(*this), LanPortNumber(PortText()), base));
  else
    jigs.push_back(ComJig(SelectedComPort(), base));
  TPresets presets(KeyStore());
  for (const QString& name : presetNames) {
    const std::unique_ptr<TStoredPreset> preset = presets.Open(name);
    if (!preset) continue;
    if (preset->HasTransport() && preset->Com()) {
      const int number = ComPortNumber(preset->ComPort());
      jigs.push_back(
          ComJig({ComPortName(number), ComPortDevicePath(number, ComPortRoots())}, base));
      continue;
    }
    QStringList octets;
    for (int i = 0; i < 4; ++i) octets << preset->Octet(i);
    jigs.push_back(LanJig(octets.join(QLatin1Char('.')), LanPortNumber(preset->Port()), base));
  }
  // A preset that names the current target, or one jig named twice, is
  // one jig: two tiles would program one device twice at once.
  TTargetList taken(ComPortRoots());
  jigs.erase(std::remove_if(jigs.begin(), jigs.end(),
                            [&taken](const TJig& jig) { return TakenBefore(taken, jig); }),
             jigs.end());
  // Released-only refuses the image before any jig is watched, in the box
  // the program button's refusal has.
  const QString refusal = journal_->RefusedBeforeStation(jigs);
  if (!refusal.isEmpty()) {
    ReportErrorText(refusal, MessageBoxes());
    return;
  }
  TStationOptions options;
  if (services_.stationRestartWindowMs >= 0)
    options.restartWindowMs = services_.stationRestartWindowMs;
  station_ = new TStationWindow(
      this, MessageBoxes(), std::move(jigs), options, &journal_->Journal(),
      {QStringLiteral("vardel"), QStringLiteral(VARDEL_APP_VERSION), PathText()}, &KeyStore());
  station_->setAttribute(Qt::WA_DeleteOnClose);
  station_->show();
}

TStationWindow* TFRoot::StationWindow() const { return station_.data(); }
