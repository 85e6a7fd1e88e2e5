// The "Find devices" tool button beside the language flags, its Ctrl+F, and
// what choosing a found device does to the address fields.
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QtEndian>

#include "app/find_dialog/find_devices_dialog.h"
#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "discovery/address_range.h"
#include "lang/ulngstrings.h"
#include "links/icmp_echo.h"
#include "programming/lan_sequence.h"

namespace {

// A magnifier in the toolbar's 16-pixel size: a lens ring and its handle.
QIcon MagnifierIcon() {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0xD8, 0xEC, 0xFA));
  painter.setPen(QPen(QColor(0x2A, 0x4E, 0x7A), 1.8));
  painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
  painter.setPen(QPen(QColor(0x3A, 0x2A, 0x1A), 3, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(10, 10), QPointF(14, 14));
  painter.end();
  return QIcon(picture);
}

}  // namespace

QToolButton* TFRoot::AddToolAction(QAction* action, const QString& name, const QKeySequence& key,
                                   std::function<void()> handler) {
  action->setObjectName(QStringLiteral("ac") + name);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  addAction(action);
  auto* button = new QToolButton(ToolBar1);
  button->setObjectName(QStringLiteral("tb") + name);
  button->setDefaultAction(action);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  ToolBar1->addWidget(button);
  connect(action, &QAction::triggered, this, Guarded(MessageBoxes(), std::move(handler)));
  return button;
}

void TFRoot::RetranslateToolAction(QAction* action, QToolButton* button, const QString& text) {
  const QString shortcut = action->shortcut().toString(QKeySequence::NativeText);
  action->setText(text);
  action->setToolTip(text + QStringLiteral(" (") + shortcut + QLatin1Char(')'));
  button->setAccessibleName(text);
}

void TFRoot::BuildFindDevices() {
  acFindDevices = new QAction(MagnifierIcon(), QString(), this);
  tbFindDevices =
      AddToolAction(acFindDevices, QStringLiteral("FindDevices"),
                    QKeySequence(Qt::CTRL | Qt::Key_F), [this] { acFindDevicesExecute(); });
  RetranslateFindDevices();
}

void TFRoot::RetranslateFindDevices() {
  RetranslateToolAction(acFindDevices, tbFindDevices, Msg(MsgFindDevices));
  if (findDevices_) findDevices_->Retranslate();
}

// The dialog lives as long as the window once opened: closed, it keeps its
// last results for the next time.
void TFRoot::acFindDevicesExecute() {
  if (!findDevices_) {
    findDevices_ = new TFindDevicesDialog(this);
    connect(findDevices_, &TFindDevicesDialog::DeviceChosen, this,
            [this](const QString& address, int port) { TakeFoundDevice(address, port); });
  }
  std::uint32_t address;
  const QString range = ParseIpv4Text(LanHostText(*this), &address)
                            ? SurroundingRange(qFromBigEndian(address))
                            : QString();
  findDevices_->Offer(range, LanPortNumber(PortText()));
  findDevices_->show();
  findDevices_->raise();
  findDevices_->activateWindow();
}

void TFRoot::TakeFoundDevice(const QString& address, int port) {
  const QStringList octets = address.split(QLatin1Char('.'));
  QLineEdit* fields[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i) fields[i]->setText(octets.value(i));
  EPort->setText(QString::number(port));
  rbLAN->setChecked(true);
}

TFindDevicesDialog* TFRoot::FindDevices() const { return findDevices_.data(); }
