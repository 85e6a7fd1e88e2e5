#pragma once
// The fonts of the main window.

#include <QFont>
#include <QString>

// Makes the window's fonts (Tahoma, Courier New) or their stand-ins available.
void InstallFonts();

QFont PixelFont(const QString& family, int pixels, bool bold = false);
