#pragma once
// The lines of a run's log as the English catalogue and the run's own frame
// write them, for the tests that compare a whole log: the banner that opens
// and closes a run, the line before a failure's code, and the heads and
// tails of whole runs.

#include <QString>
#include <QStringList>

inline const QString BannerLine = QStringLiteral("==============================");
inline const QString BannerRuleLine = QStringLiteral("=----------------------------=");
inline const QString FailureLine = QStringLiteral("> > > >    ! ! ! ! !   < < < <");

// The lines that open a LAN run and the ones that close it.
inline QStringList LanRunHead() {
  return {BannerLine, BannerRuleLine, QStringLiteral("Opening TCP/IP connection...")};
}
inline QStringList FailureTail(int code) {
  return {FailureLine, QStringLiteral("Error has occured #%1").arg(code)};
}
inline QStringList SuccessTail() { return {BannerLine, QStringLiteral("Task accomplished")}; }
// The end of a run the user stopped.
inline const QStringList StoppedTail =
    QStringList{QStringLiteral("Programming stopped by the user")} + FailureTail(50);

// The log of a successful LAN run of a 5000-byte image in English.
inline const QStringList SuccessfulLanTranscript =
    LanRunHead() +
    QStringList{QStringLiteral("Checking the device firmware..."),
                QStringLiteral("Switching to BOOT mode..."),
                QStringLiteral("Connecting to bootloader..."), QStringLiteral("Sending data..."),
                QStringLiteral("..")} +
    SuccessTail();
