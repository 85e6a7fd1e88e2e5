// Programming runs started from the main window: the program button, the busy
// state, and what the LAN and COM sequences read from the window's fields.
#include "app/f_root.h"
#include "app/platform_services.h"
#include "programming/com_sequence.h"
#include "programming/lan_sequence.h"

void TFRoot::BSendClick() {
  // While a run is going on (its waits let this handler run again) a second
  // press starts nothing: the protocol state and the links belong to the run.
  if (runInProgress_) return;
  runInProgress_ = true;
  BSend->setCursor(Qt::BusyCursor);
  struct RunEnd {
    TFRoot* window;
    ~RunEnd() {
      window->runInProgress_ = false;
      window->BSend->unsetCursor();
      if (window->closePending_) {
        window->closePending_ = false;
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
      }
    }
  } runEnd{this};
  if (rbCOM->isChecked())
    ProgramOverCom(*this);
  else
    ProgramOverLan(*this);
}

QString TFRoot::IpOctetText(int index) const {
  const QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  return octets[index]->text();
}

QString TFRoot::PortText() const { return EPort->text(); }

QString TFRoot::PathText() const { return ESciezka->text(); }

bool TFRoot::ServiceOverrideHeld() { return Keyboard().LeftCtrlAndAltHeld(); }
