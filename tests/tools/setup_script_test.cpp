// scripts/setup.sh as a new user meets it: the packages the guide lists are
// the ones the script installs, and `setup.sh run` gives the build's echo
// helper its capability when it may, or says the one line to run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

namespace {

QString ReadSource(const QString& path) {
  QFile file(QStringLiteral(VARDEL_SOURCE_DIR "/") + path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(file.readAll());
}

// The words of setup.sh's packages=( ... ) array.
QSet<QString> ScriptPackages() {
  const QString script = ReadSource(QStringLiteral("scripts/setup.sh"));
  static const QRegularExpression array(QStringLiteral(R"(\npackages=\(([^)]*)\))"));
  const auto match = array.match(script);
  EXPECT_TRUE(match.hasMatch());
  QSet<QString> names;
  for (const QString& word :
       match.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    names << word;
  return names;
}

// The packages the guide's "Packages used" paragraph names in code spans.
QSet<QString> GuidePackages() {
  const QString page = ReadSource(QStringLiteral("docs/getting-started.md"));
  const qsizetype from = page.indexOf(QStringLiteral("Packages used"));
  EXPECT_GE(from, 0);
  const QString paragraph = page.mid(from, page.indexOf(QStringLiteral("\n\n"), from) - from);
  static const QRegularExpression span(QStringLiteral("`([^`]+)`"));
  QSet<QString> names;
  for (const auto& match : span.globalMatch(paragraph)) names << match.captured(1);
  names.remove(QStringLiteral("scripts/setup.sh"));
  return names;
}

TEST(SetupScript, TheGuideListsThePackagesTheScriptInstalls) {
  const QSet<QString> script = ScriptPackages(), guide = GuidePackages();
  ASSERT_GE(script.size(), 20);
  for (const QString& name : script)
    EXPECT_TRUE(guide.contains(name)) << "the guide leaves out " << name.toStdString();
  for (const QString& name : guide)
    EXPECT_TRUE(script.contains(name)) << "the script leaves out " << name.toStdString();
}

struct TShell {
  int exitCode = -1;
  QString out;
};

// give_echo_capability from the script, on `helper`, as root or as nobody.
TShell GiveCapability(const QString& helper, bool asNobody) {
  QStringList command;
  if (asNobody)
    command << "setpriv"
            << "--reuid=65534"
            << "--regid=65534"
            << "--clear-groups"
            << "--reset-env";
  command << "bash"
          << "-c"
          << ". \"$0\" && give_echo_capability \"$1\""
          << QStringLiteral(VARDEL_SOURCE_DIR "/scripts/echo-capability.sh") << helper;
  QProcess shell;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // sudo is never asked: the script only uses it when it needs no password,
  // and nobody has none.
  env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
  shell.setProcessEnvironment(env);
  shell.start(command.takeFirst(), command);
  EXPECT_TRUE(shell.waitForFinished(60000));
  return {shell.exitCode(),
          QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError())};
}

QString Capabilities(const QString& file) {
  QProcess getcap;
  getcap.start("getcap", {file});
  EXPECT_TRUE(getcap.waitForFinished(30000));
  return QString::fromUtf8(getcap.readAllStandardOutput());
}

TEST(SetupScript, TheBuildsEchoHelperGetsItsCapabilityOrTheLineToRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a capability, and becoming nobody, need root";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A helper nobody may reach (the folder open to all), not yet capable.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                        QFile::ExeGroup);
  const QString helper = dir.filePath("vardel-echo");
  ASSERT_TRUE(QFile::copy("/bin/true", helper));
  ASSERT_FALSE(Capabilities(helper).contains("cap_net_raw"));

  // An ordinary user without sudo: nothing changes, and the line is said.
  const TShell user = GiveCapability(helper, true);
  EXPECT_EQ(user.exitCode, 0) << user.out.toStdString();
  EXPECT_TRUE(user.out.contains("   sudo setcap cap_net_raw+ep " + helper + "\n"))
      << user.out.toStdString();
  EXPECT_FALSE(Capabilities(helper).contains("cap_net_raw"));

  // Root gives it; given once, it is not given again.
  const TShell root = GiveCapability(helper, false);
  EXPECT_EQ(root.exitCode, 0) << root.out.toStdString();
  EXPECT_TRUE(root.out.contains("gave the echo helper")) << root.out.toStdString();
  EXPECT_TRUE(Capabilities(helper).contains("cap_net_raw=ep"))
      << Capabilities(helper).toStdString();
  const TShell again = GiveCapability(helper, true);
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.out.isEmpty()) << again.out.toStdString();
}

}  // namespace
