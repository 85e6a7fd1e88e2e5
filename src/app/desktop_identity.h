#pragma once
// How the desktop knows the program: the application's desktop file name is
// the menu entry's, so that a Wayland compositor (which takes it as the
// window's app id) finds the entry's name and icon, and every window carries
// the program's icon where the desktop asks the window for it (X11).

#include <QIcon>
#include <QString>

// The menu entry's name without ".desktop", as the package installs it.
QString DesktopEntryName();

// The program's icon in the sizes the package installs.
QIcon ProgramIcon();

// Sets both on the application; call once the application object exists.
void MakeKnownToTheDesktop();
