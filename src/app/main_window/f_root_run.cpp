// The main window's side of a programming run: the program button, and what
// the LAN and COM sequences read from the window's fields before a run (the
// runs themselves: run_controller.cpp).
#include "app/main_window/f_root.h"
#include "app/main_window/run_controller.h"
#include "app/main_window/window_journal.h"
#include "app/shared/platform_services.h"
#include "app/station_window/station_window.h"
#include "lang/ulngstrings.h"

void TFRoot::BSendClick() { runs_->ProgramButtonPressed(); }

bool TFRoot::RunInProgress() const { return runs_->Busy(); }

void TFRoot::ShowRunOutcome(const TRunResult& result) {
  lastOutcome_ = result;
  ShowLastOutcome();
}

void TFRoot::ClearRunOutcome() {
  lastOutcome_.reset();
  ShowLastOutcome();
}

// Green for a device programmed, red for anything else: the colour reads from
// a step away, the words say which error it was as the log's last line does.
void TFRoot::ShowLastOutcome() {
  QString text;
  QString colour;
  if (lastOutcome_) {
    switch (lastOutcome_->outcome) {
      case TRunOutcome::Succeeded:
        text = Msg(MsgOutcomeDone);
        colour = QStringLiteral("#3ddc63");
        break;
      case TRunOutcome::NotStarted:
        text = Msg(MsgLastRunNotStarted);
        colour = QStringLiteral("#ff5a4f");
        break;
      case TRunOutcome::Failed:
      case TRunOutcome::NoEchoReply:
        text = Msg(MsgOutcomeError).arg(lastOutcome_->code);
        colour = QStringLiteral("#ff5a4f");
        break;
    }
  }
  LWynik->setText(text);
  LWynik->setStyleSheet(colour.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(colour));
  LWynik->setAccessibleName(text);
}

void TFRoot::EndProgram() {
  // Station mode ends first, without its question; while a question of its
  // own is being withdrawn, the window follows once station mode has left.
  if (station_ && station_->isVisible()) {
    station_->EndWithoutAsking();
    if (station_ && station_->isVisible()) {
      connect(station_, &TStationWindow::Left, this, &TFRoot::EndProgram,
              Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
      return;
    }
  }
  runs_->EndProgram();
}

void TFRoot::acJournalExecute() { journal_->OpenWindow(); }

QString TFRoot::IpOctetText(int index) const {
  const QLineEdit* octets[] = {EIP1, EIP2, EIP3, EIP4};
  return octets[index]->text();
}

QString TFRoot::PortText() const { return EPort->text(); }

QString TFRoot::PathText() const { return ESciezka->text(); }

std::function<bool()> TFRoot::StopBeforeRun() { return runs_->StopBeforeRun(); }

bool TFRoot::ServiceOverrideHeld() { return Keyboard().LeftCtrlAndAltHeld(); }
