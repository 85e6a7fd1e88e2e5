#include "app/main_window/desktop_identity.h"

#include <QGuiApplication>
#include <QTimer>

#ifndef VARDEL_APP_ID
#error "VARDEL_APP_ID names the desktop entry; the build defines it"
#endif

QString DesktopEntryName() { return QStringLiteral(VARDEL_APP_ID); }

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {48, 128, 256})
    icon.addFile(QStringLiteral(":/icons/vardel-%1.png").arg(size), QSize(size, size));
  return icon;
}

void MakeKnownToTheDesktop() {
  QGuiApplication::setDesktopFileName(DesktopEntryName());
  QGuiApplication::setWindowIcon(ProgramIcon());
}

void MakeKnownToTheDesktopOnceShown() {
  QGuiApplication::setDesktopFileName(DesktopEntryName());
  QTimer::singleShot(0, qApp, [] { QGuiApplication::setWindowIcon(ProgramIcon()); });
}
