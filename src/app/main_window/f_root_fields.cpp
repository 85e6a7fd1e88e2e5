// The connection fields of the main window: the five number fields, the
// LAN/COM switch and the serial port list.

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QTimer>

#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "app/main_window/z_moje_clamp.h"
#include "common/errors.h"
#include "links/com_port_watcher.h"
#include "links/com_ports.h"
#include "links/serial_link.h"

namespace {

// Control characters (Backspace, Tab, the clipboard and undo shortcuts) keep
// their editing meaning; so does DEL, which the Delete key carries under X11
// and Wayland. Of the printable characters only ASCII digits may be typed.
bool AllowedInNumberField(QChar c) {
  const char16_t code = c.unicode();
  return code < 32 || code == 0x7F || (code >= u'0' && code <= u'9');
}

int FieldLimit(const QLineEdit* field) { return field->property("Tag").toInt(); }

// An address as people copy it from a list or a mail: four groups of one to
// three digits and, when it names a port, ":" and up to five digits.
const QRegularExpression& AddressPattern() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\s*(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?::(\d{1,5}))?\s*$)"));
  return pattern;
}

}  // namespace

bool TFRoot::EIP1KeyPress(QLineEdit*, const QString& typed) {
  for (const QChar c : typed)
    if (!AllowedInNumberField(c)) return false;
  return true;
}

void TFRoot::EIP1KeyUp(QLineEdit* field, int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) ClampEditValue(field, FieldLimit(field));
}

void TFRoot::EIP1Exit(QLineEdit* field) { ClampEditValue(field, FieldLimit(field)); }

int TFRoot::OctetIndex(const QObject* field) const {
  const QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i)
    if (field == octets[i]) return i;
  return -1;
}

// A dot ends an octet as it ends one in a written address: the next octet is
// entered as Tab enters it (its text selected, so typing replaces it). The dot
// itself is never taken, and after the last octet it does nothing.
void TFRoot::EIP1Dot(QLineEdit* field) {
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  const int index = OctetIndex(field);
  if (index >= 0 && index < 3) octets[index + 1]->setFocus(Qt::TabFocusReason);
}

bool TFRoot::PasteAddress(const QString& text) {
  const QRegularExpressionMatch match = AddressPattern().match(text);
  if (!match.hasMatch()) return false;
  QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  for (int i = 0; i < 4; ++i) octets[i]->setText(match.captured(i + 1));
  if (match.hasCaptured(5)) EPort->setText(match.captured(5));
  return true;
}

void TFRoot::EIP1Paste(QLineEdit* field) {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (!PasteAddress(clipboard ? clipboard->text() : QString())) field->paste();
}

// The field's own menu, its Paste taking a whole address like Ctrl+V does.
void TFRoot::EIP1ContextMenu(QLineEdit* field, const QPoint& globalPos) {
  QMenu* menu = field->createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The menu's entries carry no names; Paste is the one with Qt's own text
  // (in the language loaded for Qt, the same call translates it here).
  const QString pasteText = QLineEdit::tr("&Paste");
  for (QAction* action : menu->actions()) {
    if (action->text() != pasteText && !action->text().startsWith(pasteText + QLatin1Char('\t')))
      continue;
    action->setObjectName(QStringLiteral("edit-paste"));
    disconnect(action, &QAction::triggered, nullptr, nullptr);
    connect(action, &QAction::triggered, field,
            Guarded(MessageBoxes(), [this, field] { EIP1Paste(field); }));
  }
  menu->popup(globalPos);
}

void TFRoot::rbCOMClick() {
  cbCom->setEnabled(rbCOM->isChecked());
  for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
    field->setEnabled(rbLAN->isChecked());
}

TComPortRoots TFRoot::ComPortRoots() {
  TComPortRoots roots = services_.comPortRoots;
  roots.portsFolder = services_.comPortsFolder;
  roots.memory = &KeyStore();
  return roots;
}

// Each entry names its device in its tooltip and for screen readers.
void TFRoot::ListComPorts(const TComPortScan& scan) {
  const QSignalBlocker quiet(cbCom);
  cbCom->clear();
  for (const TComPortEntry* entry : scan.Listed()) {
    cbCom->addItem(QStringLiteral("COM") + QString::number(entry->number), entry->number);
    const QString description = ComPortDescription(*entry);
    cbCom->setItemData(cbCom->count() - 1, description, Qt::ToolTipRole);
    cbCom->setItemData(cbCom->count() - 1, description, Qt::AccessibleDescriptionRole);
  }
}

// Only the numbers at first: asking the system about every device costs more
// than the rest of the window's start, so the descriptions come right after
// the window is shown (DescribeComPorts).
void TFRoot::FillComPortList() {
  ListComPorts(ScanComPorts(ComPortRoots()));
  cbCom->setCurrentIndex(cbCom->count() > 0 ? 0 : -1);
  ComPortChosen(cbCom->currentIndex());
}

void TFRoot::RefreshComPortList() {
  const TComPortScan scan = ScanComPorts(ComPortRoots(), ComPortDescriber());
  QStringList now;
  for (const TComPortEntry* entry : scan.Listed())
    now << QString::number(entry->number) + QLatin1Char(' ') + ComPortDescription(*entry);
  QStringList shown;
  for (int i = 0; i < cbCom->count(); ++i)
    shown << cbCom->itemData(i).toString() + QLatin1Char(' ') +
                 cbCom->itemData(i, Qt::ToolTipRole).toString();
  // An unchanged list is left alone, so that an open drop-down stays open.
  if (now == shown) return;
  ListComPorts(scan);
  // A port chosen before comes back chosen when it is plugged in again; while
  // it is away nothing is chosen, so that no other device is programmed by
  // mistake. A list that never had a choice takes its first entry, as at start.
  int index = cbCom->findData(chosenComPort_);
  if (chosenComPort_ == 0 && cbCom->count() > 0) index = 0;
  {
    const QSignalBlocker quiet(cbCom);
    cbCom->setCurrentIndex(index);
  }
  ComPortChosen(index);
}

void TFRoot::ComPortChosen(int index) {
  if (index >= 0) chosenComPort_ = cbCom->itemData(index).toInt();
  const QString description =
      index >= 0 ? cbCom->itemData(index, Qt::ToolTipRole).toString() : QString();
  cbCom->setToolTip(description);
  cbCom->setAccessibleDescription(description);
}

void TFRoot::DescribeComPorts() {
  QTimer::singleShot(0, this, Guarded(MessageBoxes(), [this] { RefreshComPortList(); }));
}

TComPortDescriber TFRoot::ComPortDescriber() const {
  return services_.comPortDescriber ? services_.comPortDescriber : SystemComPortDescriber();
}

void TFRoot::InitialiseFieldHandlers() {
  // The port list and the port opened for an entry must map numbers the same way.
  comPort_->SetPortRoots(ComPortRoots());
  connect(cbCom, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int index) { ComPortChosen(index); });
  comPortWatcher_ = new TComPortWatcher(ComPortRoots(), this);
  connect(comPortWatcher_, &TComPortWatcher::Changed, this,
          Guarded(MessageBoxes(), [this] { RefreshComPortList(); }));
  rbCOMClick();
}

int TFRoot::SelectedComPortNumber() {
  if (cbCom->currentIndex() < 0)
    throw VardelError(QStringLiteral("No serial port is selected in the COM port list"));
  return cbCom->currentData().toInt();
}

SerialLink& TFRoot::ComPort() { return *comPort_; }

bool TFRoot::eventFilter(QObject* watched, QEvent* event) {
  QLineEdit* field = NumberField(watched);
  if (!field) return QWidget::eventFilter(watched, event);
  bool drop = false;
  Guarded(MessageBoxes(), [&] {
    switch (event->type()) {
      case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (OctetIndex(field) >= 0 && key->matches(QKeySequence::Paste)) {
          EIP1Paste(field);
          drop = true;
          break;
        }
        const QString typed = key->text();
        drop = !typed.isEmpty() && !EIP1KeyPress(field, typed);
        if (typed == QStringLiteral(".")) EIP1Dot(field);
        break;
      }
      case QEvent::ContextMenu:
        if (OctetIndex(field) >= 0) {
          EIP1ContextMenu(field, static_cast<QContextMenuEvent*>(event)->globalPos());
          drop = true;
        }
        break;
      case QEvent::KeyRelease:
        EIP1KeyUp(field, static_cast<QKeyEvent*>(event)->key());
        break;
      case QEvent::FocusOut:
        // Leaving the field, not the window: switching to another program or
        // opening a context menu keeps what is being typed.
        if (const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
          EIP1Exit(field);
        break;
      default:
        break;
    }
  })();
  return drop || QWidget::eventFilter(watched, event);
}

QLineEdit* TFRoot::NumberField(QObject* watched) const {
  for (QLineEdit* field : {EIP1, EIP2, EIP3, EIP4, static_cast<QLineEdit*>(EPort)})
    if (watched == field) return field;
  return nullptr;
}
