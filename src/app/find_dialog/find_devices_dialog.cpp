#include "app/find_dialog/find_devices_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QVBoxLayout>

#include "discovery/address_range.h"
#include "lang/ulngstrings.h"
#include "programming/lan_sequence.h"

namespace {

constexpr int AddressRole = Qt::UserRole;  // the address in host order, for sorting

QString TypeColumnText(const TFoundDevice& device) {
  const QString code = device.CodeText();
  return code.isEmpty() ? device.Label() : code + QStringLiteral("  ") + device.Label();
}

}  // namespace

TFindDevicesDialog::TFindDevicesDialog(QWidget* parent)
    : QDialog(parent),
      ERange(new QLineEdit(this)),
      EScanPort(new QLineEdit(this)),
      cbIdentify(new QCheckBox(this)),
      BScan(new QPushButton(this)),
      BStop(new QPushButton(this)),
      pbScan(new QProgressBar(this)),
      tvFound(new QTableWidget(0, 3, this)),
      lStatus(new QLabel(this)) {
  setObjectName(QStringLiteral("FindDevices"));
  lStatus->setTextFormat(Qt::PlainText);
  ERange->setObjectName(QStringLiteral("ERange"));
  EScanPort->setObjectName(QStringLiteral("EScanPort"));
  EScanPort->setValidator(new QIntValidator(1, 65535, EScanPort));
  EScanPort->setMaxLength(5);
  EScanPort->setMaximumWidth(60);
  cbIdentify->setChecked(true);
  // Enter on a row chooses it; it must not press a button as well.
  for (QPushButton* button : {BScan, BStop}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  BStop->setEnabled(false);
  pbScan->setTextVisible(false);
  tvFound->setObjectName(QStringLiteral("tvFound"));
  tvFound->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvFound->setSelectionMode(QAbstractItemView::SingleSelection);
  tvFound->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvFound->verticalHeader()->hide();
  tvFound->horizontalHeader()->setStretchLastSection(true);

  auto* rangeRow = new QHBoxLayout;
  auto* rangeLabel = new QLabel(this);
  rangeLabel->setObjectName(QStringLiteral("LRange"));
  rangeLabel->setBuddy(ERange);
  auto* portLabel = new QLabel(this);
  portLabel->setObjectName(QStringLiteral("LScanPort"));
  portLabel->setBuddy(EScanPort);
  rangeRow->addWidget(rangeLabel);
  rangeRow->addWidget(ERange, 1);
  rangeRow->addWidget(portLabel);
  rangeRow->addWidget(EScanPort);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(cbIdentify, 1);
  buttonRow->addWidget(BScan);
  buttonRow->addWidget(BStop);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(rangeRow);
  layout->addLayout(buttonRow);
  layout->addWidget(pbScan);
  layout->addWidget(tvFound, 1);
  layout->addWidget(lStatus);
  resize(460, 360);

  connect(BScan, &QPushButton::clicked, this, &TFindDevicesDialog::StartScan);
  connect(BStop, &QPushButton::clicked, this, &TFindDevicesDialog::StopScan);
  observer_.SetHandlers({[this](const TFoundDevice& device) { OnFound(device); },
                         [this](int done, int total) { OnProgress(done, total); },
                         [this] { OnFinished(); }});
  connect(tvFound, &QTableWidget::activated, this,
          [this](const QModelIndex& index) { ChooseRow(index.row()); });
  connect(tvFound, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { ChooseRow(row); });
  Retranslate();
}

TFindDevicesDialog::~TFindDevicesDialog() {
  if (scan_ != nullptr) scan_->Stop();
  if (thread_.joinable()) thread_.join();
}

void TFindDevicesDialog::Retranslate() {
  setWindowTitle(Msg(MsgFindDevices));
  findChild<QLabel*>(QStringLiteral("LRange"))->setText(Msg(MsgScanRange));
  findChild<QLabel*>(QStringLiteral("LScanPort"))->setText(Msg(MsgScanPort) + QLatin1Char(':'));
  cbIdentify->setText(Msg(MsgScanIdentify));
  BScan->setText(Msg(MsgScanStart));
  BStop->setText(Msg(MsgScanStop));
  tvFound->setHorizontalHeaderLabels({Msg(MsgScanAddress), Msg(MsgScanPort), Msg(MsgScanType)});
  if (total_ > 0) ShowCounts();
}

void TFindDevicesDialog::Offer(const QString& range, int port) {
  if (Scanning()) return;
  ERange->setText(range);
  EScanPort->setText(QString::number(port));
}

void TFindDevicesDialog::StartScan() {
  if (Scanning()) return;
  std::vector<std::uint32_t> addresses;
  const QString error = ParseAddressRange(ERange->text(), &addresses);
  if (!error.isEmpty()) {
    lStatus->setText(Msg(MsgScanBadRange));
    lStatus->setToolTip(error);
    return;
  }
  lStatus->setToolTip(QString());
  if (thread_.joinable()) thread_.join();
  TScanOptions options;
  options.port = LanPortNumber(EScanPort->text());
  options.identify = cbIdentify->isChecked();
  options.typeQuery = typeQuery_;
  tvFound->setRowCount(0);
  done_ = 0;
  total_ = int(addresses.size());
  pbScan->setRange(0, total_);
  pbScan->setValue(0);
  ShowCounts();
  scan_ = std::make_unique<TScan>(std::move(addresses), options, &observer_);
  SetScanningLook(true);
  TScan* scan = scan_.get();
  thread_ = std::thread([this, scan] {
    scan->Run();
    observer_.OnFinished();
  });
}

void TFindDevicesDialog::StopScan() {
  if (scan_ != nullptr) scan_->Stop();
  BStop->setEnabled(false);
}

void TFindDevicesDialog::OnFound(const TFoundDevice& device) {
  int row = 0;
  while (row < tvFound->rowCount() &&
         tvFound->item(row, 0)->data(AddressRole).toUInt() < device.address)
    ++row;
  tvFound->insertRow(row);
  auto* address = new QTableWidgetItem(device.AddressText());
  address->setData(AddressRole, device.address);
  tvFound->setItem(row, 0, address);
  tvFound->setItem(row, 1, new QTableWidgetItem(QString::number(device.port)));
  tvFound->setItem(row, 2, new QTableWidgetItem(TypeColumnText(device)));
  if (tvFound->currentRow() < 0) tvFound->setCurrentCell(0, 0);
  ShowCounts();
}

void TFindDevicesDialog::OnProgress(int done, int total) {
  done_ = done;
  total_ = total;
  pbScan->setValue(done);
  ShowCounts();
}

void TFindDevicesDialog::OnFinished() {
  if (thread_.joinable()) thread_.join();
  scan_.reset();
  SetScanningLook(false);
  Q_EMIT ScanFinished();
}

void TFindDevicesDialog::ShowCounts() {
  lStatus->setText(Msg(MsgScanProgress).arg(done_).arg(total_).arg(tvFound->rowCount()));
}

void TFindDevicesDialog::SetScanningLook(bool scanning) {
  BScan->setEnabled(!scanning);
  BStop->setEnabled(scanning);
  ERange->setReadOnly(scanning);
  EScanPort->setReadOnly(scanning);
  cbIdentify->setEnabled(!scanning);
}

void TFindDevicesDialog::ChooseRow(int row) {
  if (row < 0 || row >= tvFound->rowCount() || !isVisible()) return;
  const QString address = tvFound->item(row, 0)->text();
  const int port = tvFound->item(row, 1)->text().toInt();
  StopScan();
  Q_EMIT DeviceChosen(address, port);
  accept();
}

// Closing only asks a scan to stop; its end comes back by itself.
void TFindDevicesDialog::closeEvent(QCloseEvent* event) {
  StopScan();
  QDialog::closeEvent(event);
}
