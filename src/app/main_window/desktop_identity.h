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

// The same for the program's start: the name at once (a window takes it when
// it is created), the icon when the event loop first runs, after the main
// window has been shown. Made from its three pictures and sent with the
// window, the icon would hold up the window's first showing by a millisecond
// or more; the shown window takes it as it comes.
void MakeKnownToTheDesktopOnceShown();
