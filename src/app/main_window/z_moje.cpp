/*
 * Shows a text through the given presenter under the common caption, as a warning or an error, and
 * returns its result.
 */
#include "app/main_window/z_moje.h"

#include "app/shared/platform_services.h"
#include "lang/ulngstrings.h"

int ShowWarning(IMessageBoxPresenter& boxes, const QString& text) {
  return boxes.Show(QMessageBox::Warning, MessageBoxCaption(), text);
}

int ShowError(IMessageBoxPresenter& boxes, const QString& text) {
  return boxes.Show(QMessageBox::Critical, MessageBoxCaption(), text);
}
