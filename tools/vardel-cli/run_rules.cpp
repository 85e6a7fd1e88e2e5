#include "run_rules.h"

#include <QCommandLineParser>

#include "journal/journal.h"
#include "journal/local_journal.h"
#include "journal/released_images.h"
#include "journal/unit_guard.h"

void InstallRunRules(bool releasedOnly, const QString& file,
                     std::function<void()> beforeUnitCheck) {
  QString problem;
  // A shared URL that does not parse leaves the local journal: the journal
  // the records go to says so itself.
  const TJournalSetup setup = UserJournalSetup(&problem);
  SetRunAdmission(BothAdmissions(
      ReleasedOnlyAdmission(UserReleasePolicy(releasedOnly), file),
      UnitGuardAdmission({setup.localPath, setup.shared}, std::move(beforeUnitCheck))));
}

QString ReprogramReasonOption(const QCommandLineParser& args, QString* error) {
  if (!args.isSet("reprogram")) return {};
  const QString reason = args.value("reprogram");
  const QString problem = ReprogramReasonProblem(reason);
  if (!problem.isEmpty()) *error = QStringLiteral("--reprogram: ") + problem;
  return reason;
}
