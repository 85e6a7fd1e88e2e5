#include "app/journal_window/journal_window_calls.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "common/errors.h"
#include "lang/ulngstrings.h"

#ifndef VARDEL_MODULE_DIR
#define VARDEL_MODULE_DIR "/usr/lib/vardel/modules"
#endif

// Present only in a program that links the journal window in.
extern "C" const TJournalWindowCalls* VardelJournalWindowCalls() __attribute__((weak));

namespace {

QString loadedFrom;

const TJournalWindowCalls& LoadModule() {
  const QString programFolder =
      QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
  const QString name = QString::fromLatin1(JournalWindowModuleName);
  QStringList tried;
  QString errors;
  // Beside the program in the build, then where an installation puts it
  // from the program's folder (the package's /usr/bin and /usr/lib/vardel/modules),
  // then where this build would install it.
  for (const QString& candidate :
       {programFolder + QLatin1Char('/') + name,
        QDir::cleanPath(programFolder + QStringLiteral("/../lib/vardel/modules/") + name),
        QDir::cleanPath(QString::fromLocal8Bit(VARDEL_MODULE_DIR) + QLatin1Char('/') + name)}) {
    if (tried.contains(candidate) || !QFileInfo(candidate).isFile()) continue;
    tried << candidate;
    // Kept for the rest of the process: the windows it makes outlive any call.
    void* module = ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      errors += QLatin1Char(' ') + QString::fromLocal8Bit(::dlerror());
      continue;
    }
    using Build = const char* (*)();
    const auto build = reinterpret_cast<Build>(::dlsym(module, JournalWindowBuildName));
    const QString built = build ? QString::fromLatin1(build()) : QString();
    if (built != QLatin1String(VARDEL_BUILD_ID)) {
      ::dlclose(module);
      throw VardelError(Msg(MsgJournalModuleOtherBuild)
                            .arg(candidate, built.isEmpty() ? QStringLiteral("?") : built,
                                 QLatin1String(VARDEL_BUILD_ID)));
    }
    using Entry = const TJournalWindowCalls* (*)();
    if (auto entry = reinterpret_cast<Entry>(::dlsym(module, JournalWindowEntryName))) {
      loadedFrom = candidate;
      return *entry();
    }
    errors += QStringLiteral(" %1: no %2").arg(candidate, QLatin1String(JournalWindowEntryName));
  }
  if (tried.isEmpty())
    throw VardelError(Msg(MsgJournalModuleMissing)
                          .arg(name, programFolder, QString::fromLocal8Bit(VARDEL_MODULE_DIR)));
  throw VardelError(Msg(MsgJournalModuleUnloadable).arg(errors));
}

}  // namespace

const TJournalWindowCalls& JournalWindowCalls() {
  if (VardelJournalWindowCalls) return *VardelJournalWindowCalls();
  static const TJournalWindowCalls& calls = LoadModule();
  return calls;
}

QString JournalWindowModulePath() { return loadedFrom; }
