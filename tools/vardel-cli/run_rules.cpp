#include "run_rules.h"

#include <QCommandLineParser>

#include "journal/journal.h"
#include "journal/local_journal.h"
#include "journal/released_images.h"
#include "journal/unit_guard.h"

void InstallRunRules(bool releasedOnly, const QString& file, const QString& sigFile,
                     std::function<void()> beforeUnitCheck) {
  QString problem;
  // A shared URL that does not parse leaves the local journal: the journal
  // the records go to says so itself.
  const TJournalSetup setup = UserJournalSetup(&problem);
  TReleasePolicy policy = UserReleasePolicy(releasedOnly);
  policy.sigFile = sigFile;
  SetRunAdmission(BothAdmissions(
      ReleasedOnlyAdmission(std::move(policy), file),
      UnitGuardAdmission({setup.localPath, setup.shared}, std::move(beforeUnitCheck))));
}

QString ReprogramReasonOption(const QCommandLineParser& args, QString* error) {
  if (!args.isSet("reprogram")) return {};
  const QString reason = args.value("reprogram");
  const QString problem = ReprogramReasonProblem(reason);
  if (!problem.isEmpty()) *error = QStringLiteral("--reprogram: ") + problem;
  return reason;
}
