// The entry of the journal window's module: the one symbol the main window
// looks up, giving the calls it makes. Linked into the module, and into any
// program that holds the journal window itself.
#include "app/journal_window/journal_window.h"
#include "app/journal_window/journal_window_calls.h"

extern "C" __attribute__((visibility("default"))) const char* VardelJournalWindowBuild() {
  return VARDEL_BUILD_ID;
}

extern "C" __attribute__((visibility("default"))) const TJournalWindowCalls*
VardelJournalWindowCalls() {
  static const TJournalWindowCalls calls{
      [](const QString& journalPath, IMessageBoxPresenter& boxes, QWidget* parent) -> QWidget* {
        return new TJournalWindow(journalPath, boxes, parent);
      },
      [](QWidget& window) { static_cast<TJournalWindow&>(window).Refresh(); },
      [](QWidget& window) { static_cast<TJournalWindow&>(window).ApplyTexts(); },
      [](QWidget& window) { return static_cast<TJournalWindow&>(window).releasedOnlyBox; }};
  return &calls;
}
