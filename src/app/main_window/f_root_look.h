#pragma once
// The look of the program: its fonts, and the dark palette and style sheet
// that the main window and every dialog share.

#include <QFont>
#include <QPalette>
#include <QString>

// Makes the window's fonts (Tahoma, Courier New) or their stand-ins available.
void InstallFonts();

QFont PixelFont(const QString& family, int pixels, bool bold = false);

// The dark palette of the main window.
QPalette LookPalette();
// Gives the application that palette and the style sheet of its fields, so
// that every window and dialog, made now or later, looks like the main
// window. Called again, it sets the same again.
void InstallLook();
