#pragma once
// Small user-interface utilities: the two message boxes.

#include <QString>

class IMessageBoxPresenter;

// A box with the text, the caption MessageBoxCaption and one OK button; the
// warning (exclamation) or the error (stop) icon. Blocks until dismissed.
int ShowWarning(IMessageBoxPresenter& boxes, const QString& text);
int ShowError(IMessageBoxPresenter& boxes, const QString& text);
