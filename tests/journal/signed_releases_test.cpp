// Signed releases: keys made and trusted with vardel-cli, images signed and
// withdrawn with them, and --released-only refusing, before anything reaches
// a device, every image no trusted signature covers exactly — over LAN, in a
// fleet, at a station and with the shared journal's server stopped. A
// private key's bytes never leave its file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <functional>

#include "journal/journal_env.h"
#include "journal/release_keys.h"
#include "journal/released_images.h"
#include "journal/sql_connections.h"
#include "lang/ulngstrings.h"
#include "support/images.h"
#include "support/postgres_suite.h"

namespace {

const QString VqnCode = QStringLiteral("56514E31");

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

bool SawNothing(const TDevsim& sim) { return sim.TranscriptSoFar().trimmed().isEmpty(); }

// Runs SQL on a station's local journal, for what no command does.
bool LocalExec(const TStation& station, const QString& sql, const QVariantList& values) {
  const QString name = "signed-" + station.Dir();
  bool ok = false;
  {
    QSqlDatabase db = SqlConnections::Add("QSQLITE", name);
    db.setDatabaseName(station.JournalPath());
    if (db.open()) {
      QSqlQuery query(db);
      query.prepare(sql);
      for (const QVariant& v : values) query.addBindValue(v);
      ok = query.exec();
      if (!ok) ADD_FAILURE() << query.lastError().text().toStdString();
    }
  }
  SqlConnections::Remove(name);
  return ok;
}

class SignedReleases : public ::testing::Test {
 protected:
  QTemporaryDir files;

  // A key pair made as a release engineer makes one: the private key's path.
  QString NewKey(const TStation& station, const QString& name) {
    const QString key = files.filePath(name + ".pem");
    const TCliResult made = station.Cli({"release", "--new-key", key, "--label", name});
    EXPECT_EQ(made.ExitCode, 0) << made.Err.toStdString();
    return key;
  }
  static void Trust(const TStation& station, const QString& key) {
    const TCliResult trusted = station.Cli({"release", "--trust", key + ".pub"});
    ASSERT_EQ(trusted.ExitCode, 0) << trusted.Err.toStdString();
  }
  static void Sign(const TStation& station, const QString& key, const QString& file) {
    const TCliResult sign = station.Cli({"release", "--sign", key, "--note", "ECO-9", file});
    ASSERT_EQ(sign.ExitCode, 0) << sign.Err.toStdString();
  }

  // One way of programming FILE: its devices' simulators, and what the
  // command said and did.
  struct TPathRun {
    QString path;
    TCliResult run;
    bool sentNothing = false;
    int programmed = 0;  // the runs the journal has as succeeded
  };

  // FILE with `options` over every path but the single LAN run: a COM run, a
  // fleet of two, a scan and a station of two LAN jigs and a COM jig, each
  // against simulators of its own.
  static std::vector<TPathRun> EveryPath(const TStation& station, const QString& file,
                                         const QStringList& options) {
    const QStringList head = QStringList{"--lang", "EN"} + options;
    std::vector<TPathRun> runs;
    const auto succeeded = [&] {
      int count = 0;
      for (const QJsonObject& r : station.Records())
        count += r["outcome"].toString() == QLatin1String("succeeded");
      return count;
    };
    const auto run = [&](const QString& path, const QStringList& args,
                         const std::vector<const TDevsim*>& sims) {
      for (const TDevsim* sim : sims) EXPECT_TRUE(sim->Started()) << path.toStdString();
      const int before = succeeded();
      TPathRun done{path, station.Cli(args), true, 0};
      for (const TDevsim* sim : sims) done.sentNothing &= SawNothing(*sim);
      done.programmed = succeeded() - before;
      runs.push_back(done);
    };
    {
      TDevsim com({}, true);
      run("COM", QStringList{"program"} + head + QStringList{"--com", com.PtyPath(), file}, {&com});
    }
    {
      TDevsim fleet({"--count", "2"}, false, 2);
      run("fleet",
          QStringList{"program"} + head +
              QStringList{"--lan", LanTarget(fleet.Ports().value(0)), "--lan",
                          LanTarget(fleet.Ports().value(1)), file},
          {&fleet});
    }
    {
      // The scan's probe is a connection of its own before the run's.
      TDevsim scanned({"--keep-going"});
      run("scan",
          QStringList{"program"} + head +
              QStringList{"--scan", "127.0.0.1", "--port", QString::number(scanned.Port()), file},
          {&scanned});
    }
    {
      // The station's probe too, and a jig's device stays after its image.
      TDevsim jigs({"--count", "2", "--keep-going"}, false, 2);
      TDevsim comJig({"--keep-going"}, true);
      run("station",
          QStringList{"station"} + head +
              QStringList{"--count", "3", "--lan", LanTarget(jigs.Ports().value(0)), "--lan",
                          LanTarget(jigs.Ports().value(1)), "--com", comJig.PtyPath(), file},
          {&jigs, &comJig});
    }
    return runs;
  }

  // The devices each path programs when it goes.
  static int Devices(const QString& path) {
    return path == QLatin1String("fleet") ? 2 : path == QLatin1String("station") ? 3 : 1;
  }
};

// The in-process check, in a folder of its own: the trusted keys, the local
// journal and the image with its signature file.
class SignedCheck : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QByteArray image = MakeImage(96, "VQN1");
  QString file;
  TReleasePolicy policy;

  void SetUp() override {
    qputenv("VARDEL_TRUSTED_KEYS_DIR", (dir.path() + "/system").toLocal8Bit());
    qputenv("VARDEL_USER_TRUSTED_KEYS_DIR", (dir.path() + "/user").toLocal8Bit());
    file = WriteFile(dir, "fw.bin", image);
    policy.asked = true;
    policy.localPath = dir.path() + "/journal.sqlite";
    QString why;
    ASSERT_TRUE(MakeKeyPair(dir.path() + "/k.pem", "qa", &why)) << why.toStdString();
    ASSERT_TRUE(TrustKey(dir.path() + "/k.pem.pub", {}, &why)) << why.toStdString();
    TStatement statement;
    statement.sha256 = Sha256Hex(image);
    statement.size = image.size();
    statement.typeCode = VqnCode;
    statement.time = "2027-01-01T10:00:00.000Z";
    const auto sig = SignStatement(statement, dir.path() + "/k.pem", &why);
    ASSERT_TRUE(sig) << why.toStdString();
    WriteAll(file + ".sig", SignatureFileText(*sig));
  }
  void TearDown() override {
    qunsetenv("VARDEL_TRUSTED_KEYS_DIR");
    qunsetenv("VARDEL_USER_TRUSTED_KEYS_DIR");
  }
  QString Refusal(const QByteArray& bytes) {
    return ReleasedOnlyRefusal(policy, Sha256Hex(bytes), bytes.size(), VqnCode, file);
  }
};

}  // namespace

// Every bit of the image flipped in turn: each image is refused as another
// image than the one signed; the image itself is not.
TEST_F(SignedCheck, EveryBitFlippedIsRefused) {
  ASSERT_EQ(Refusal(image), QString());
  int refused = 0;
  for (int bit = 0; bit < image.size() * 8; ++bit) {
    QByteArray flipped = image;
    flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
    const QString why = Refusal(flipped);
    EXPECT_EQ(why, Msg(MsgSignedOtherImage).arg(Sha256Hex(flipped), Sha256Hex(image), "96", file))
        << bit;
    refused += !why.isEmpty();
  }
  EXPECT_EQ(refused, image.size() * 8);
}

// Every character of the signature file changed in turn: each is refused as
// a bad signature (or no signature file at all); the file as written is not.
TEST_F(SignedCheck, EveryCharacterOfTheSignatureFileChangedIsRefused) {
  const QByteArray sig = ReadAll(file + ".sig");
  ASSERT_FALSE(sig.isEmpty());
  for (int i = 0; i < sig.size(); ++i) {
    QByteArray changed = sig;
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    WriteAll(file + ".sig", changed);
    const QString why = Refusal(image);
    // A digit of the key's fingerprint changed names a key nobody trusts.
    const QString untrusted = Msg(MsgSignedUntrusted).arg(Sha256Hex(image)).section("%2", 0, 0);
    EXPECT_TRUE(why == Msg(MsgSignedBad).arg(Sha256Hex(image), file) ||
                (!untrusted.isEmpty() && why.startsWith(untrusted)))
        << i << ": " << why.toStdString();
  }
  // The last digit of a 64-byte signature in base64 carries 2 spare bits:
  // one changed there decodes to the same bytes, and must be refused all
  // the same.
  static const QByteArray digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  ASSERT_TRUE(sig.endsWith("==\n"));
  QByteArray spare = sig;
  const qsizetype last = sig.size() - 4;
  spare[last] = digits[digits.indexOf(sig[last]) ^ 1];
  WriteAll(file + ".sig", spare);
  EXPECT_EQ(Refusal(image), Msg(MsgSignedBad).arg(Sha256Hex(image), file));
  WriteAll(file + ".sig", sig);
  EXPECT_EQ(Refusal(image), QString());
}

// The statement reads back only from the bytes it is written as.
TEST(SignedStatements, StatementReadsBackExactly) {
  TStatement s;
  s.sha256 = QString(64, 'a');
  s.size = 12;
  s.typeCode = "4B4B";
  s.time = "2027-01-01T10:00:00.000Z";
  s.note = "two\nlines";
  s.key = QString(64, 'b');
  const QByteArray text = StatementText(s);
  const auto back = ParseStatement(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->note, "two lines");
  EXPECT_EQ(back->size, 12);
  EXPECT_FALSE(ParseStatement(text + "extra 1\n"));
  EXPECT_FALSE(ParseStatement(QByteArray(text).replace("size 12", "size 012")));
}

// Each case against program --released-only over LAN: only an image a
// trusted key signed for its type, and not withdrawn, programs; every other
// is refused with its reason, exit 2, and not one byte to the device.
// `release --verify` says the same, exit 0 or 1.
TEST_F(SignedReleases, LanRunGoesByTheSignature) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  struct Case {
    const char* name;
    std::function<void(const TStation&, const QString& a, const QString& b)> prepare;
    bool programs;
    const char* says;      // in the run's error
    const char* verified;  // in release --verify's output
  } cases[] = {
      {"signed with a trusted key",
       [&](const TStation& s, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
       },
       true, nullptr, "may be programmed"},
      {"no key trusted, released unsigned, as before",
       [&](const TStation& s, const QString&, const QString&) {
         ASSERT_EQ(s.Cli({"release", file}).ExitCode, 0);
       },
       true, nullptr, "no signature"},
      {"signed with a key not trusted",
       [&](const TStation& s, const QString& a, const QString& b) {
         Trust(s, a);
         Sign(s, b, file);
       },
       false, "(untrusted key)", "untrusted key"},
      {"withdrawn",
       [&](const TStation& s, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
         const TCliResult w = s.Cli({"release", "--withdraw", "--sign", a, file});
         ASSERT_EQ(w.ExitCode, 0) << w.Err.toStdString();
       },
       false, "(withdrawn)", "withdrawn"},
      {"withdrawn by SHA-256, then signed again",
       [&](const TStation& s, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
         ASSERT_EQ(s.Cli({"release", "--withdraw", sha, "--sign", a}).ExitCode, 0);
         Sign(s, a, file);
       },
       true, nullptr, "may be programmed"},
      {"signed for another type",
       [&](const TStation& s, const QString& a, const QString&) {
         Trust(s, a);
         TStatement statement;
         statement.sha256 = sha;
         statement.size = image.size();
         statement.typeCode = "4B4B4B4B";
         statement.time = "2027-01-01T10:00:00.000Z";
         QString why;
         const auto sig = SignStatement(statement, a, &why);
         ASSERT_TRUE(sig) << why.toStdString();
         WriteAll(file + ".sig", SignatureFileText(*sig));
       },
       false, "(another type: 4B4B4B4B)", "another type"},
      {"one character of the signature file changed",
       [&](const TStation& s, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
         QByteArray sig = ReadAll(file + ".sig");
         sig.replace("note ECO-9", "note ECO-8");
         WriteAll(file + ".sig", sig);
         // The journal's copy is the same signature, made for the note signed.
         ASSERT_TRUE(LocalExec(s, "DELETE FROM released_images", {}));
       },
       false, "(bad signature)", "bad signature"},
      {"an unsigned row added by hand while a key is trusted",
       [&](const TStation& s, const QString& a, const QString&) {
         Trust(s, a);
         ASSERT_EQ(s.Cli({"release", "--list"}).ExitCode, 0);  // the journal made
         ASSERT_TRUE(LocalExec(s,
                               "INSERT INTO released_images (sha256, size, type_code, "
                               "released_by, released_at) VALUES (?, ?, ?, 'mallory', "
                               "'2027-01-01T10:00:00.000Z')",
                               {sha, image.size(), VqnCode}));
       },
       false, "(no signature)", "no signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(file + ".sig");
    TStation station("line-1");
    const QString a = NewKey(station, QStringLiteral("a-%1").arg(&c - cases));
    const QString b = NewKey(station, QStringLiteral("b-%1").arg(&c - cases));
    c.prepare(station, a, b);
    const TCliResult verify = station.Cli({"release", "--verify", file});
    EXPECT_TRUE(verify.OutLines.join('\n').contains(c.verified))
        << verify.OutLines.join('\n').toStdString() << verify.Err.toStdString();
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    const TCliResult run = station.Cli(
        {"program", "--lang", "EN", "--released-only", "--lan", LanTarget(sim.Port()), file});
    const auto records = station.Records({"--limit", "1"});
    ASSERT_EQ(records.size(), 1u);
    if (c.programs) {
      EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
      EXPECT_EQ(records[0]["outcome"].toString(), "succeeded");
      if (QString(c.verified) == "may be programmed") EXPECT_EQ(verify.ExitCode, 0);
      continue;
    }
    EXPECT_EQ(verify.ExitCode, 1);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Err.contains(c.says)) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(sha)) << run.Err.toStdString();
    EXPECT_EQ(records[0]["outcome"].toString(), "not-started");
    EXPECT_TRUE(SawNothing(sim)) << sim.TranscriptSoFar().toStdString();
  }
}

// A fleet, a COM run, a scan and a station keep to the same rule: a signed
// image programs every target of a fleet and a device on a serial line; with
// its signature changed none of them, nor a scan's device or a station's
// jigs, gets a byte.
TEST_F(SignedReleases, FleetComAndStationGoByTheSignature) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  TStation station("line-fleet");
  const QString key = NewKey(station, "qa");
  Trust(station, key);
  Sign(station, key, file);
  const QByteArray sig = ReadAll(file + ".sig");
  for (const bool good : {true, false}) {
    SCOPED_TRACE(good ? "signed" : "signature changed");
    WriteAll(file + ".sig", good ? sig : QByteArray(sig).replace("type 56514E31", "type 56514E32"));
    if (!good) ASSERT_TRUE(LocalExec(station, "DELETE FROM released_images", {}));
    TDevsim fleet({"--count", "2"}, false, 2);
    ASSERT_TRUE(fleet.Started());
    const TCliResult run =
        station.Cli({"program", "--lang", "EN", "--released-only", "--lan",
                     LanTarget(fleet.Ports()[0]), "--lan", LanTarget(fleet.Ports()[1]), file});
    TDevsim com({}, true);
    ASSERT_TRUE(com.Started());
    const TCliResult comRun =
        station.Cli({"program", "--lang", "EN", "--released-only", "--com", com.PtyPath(), file});
    if (good) {
      EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
      EXPECT_EQ(comRun.ExitCode, 0) << comRun.Err.toStdString();
      continue;
    }
    TDevsim scanned({});
    ASSERT_TRUE(scanned.Started());
    const TCliResult scan =
        station.Cli({"program", "--lang", "EN", "--released-only", "--scan", "127.0.0.1", "--port",
                     QString::number(scanned.Port()), file});
    EXPECT_EQ(scan.ExitCode, 2);
    EXPECT_TRUE((scan.Err + scan.OutLines.join('\n')).contains("(bad signature)"))
        << scan.Err.toStdString();
    EXPECT_TRUE(SawNothing(scanned)) << scanned.TranscriptSoFar().toStdString();
    EXPECT_EQ(comRun.ExitCode, 2);
    EXPECT_TRUE(comRun.Err.contains("(bad signature)")) << comRun.Err.toStdString();
    EXPECT_TRUE(SawNothing(com)) << com.TranscriptSoFar().toStdString();
    TDevsim jigs({"--count", "2"}, false, 2);
    ASSERT_TRUE(jigs.Started());
    const TCliResult line =
        station.Cli({"station", "--lang", "EN", "--released-only", "--count", "1", "--lan",
                     LanTarget(jigs.Ports()[0]), "--lan", LanTarget(jigs.Ports()[1]), file});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE((run.Err + run.OutLines.join('\n')).contains("(bad signature)"))
        << run.Err.toStdString();
    EXPECT_TRUE(SawNothing(fleet)) << fleet.TranscriptSoFar().toStdString();
    EXPECT_EQ(line.ExitCode, 2);
    EXPECT_TRUE(line.Err.contains("(bad signature)")) << line.Err.toStdString();
    EXPECT_TRUE(SawNothing(jigs)) << jigs.TranscriptSoFar().toStdString();
  }
}

// The system folder's keys count only when root owns them and nobody else
// may write them; --keys lists where each comes from, --distrust removes the
// user's own.
TEST_F(SignedReleases, TrustedKeysAndTheirFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of root's and another's need root";
  TStation station("desk");
  const QString system = station.Dir() + "/trusted-keys";
  ASSERT_TRUE(QDir().mkpath(system));
  const QString good = NewKey(station, "line-key");
  const QString open = NewKey(station, "open-key");
  const QString foreign = NewKey(station, "foreign-key");
  const QString own = NewKey(station, "own-key");
  ASSERT_TRUE(QFile::copy(good + ".pub", system + "/line.pub"));
  ASSERT_TRUE(QFile::copy(open + ".pub", system + "/open.pub"));
  ASSERT_TRUE(QFile::copy(foreign + ".pub", system + "/foreign.pub"));
  ASSERT_EQ(::chmod(QFile::encodeName(system + "/line.pub"), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(system + "/open.pub"), 0666), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(system + "/foreign.pub"), 0644), 0);
  ASSERT_EQ(::chown(QFile::encodeName(system + "/foreign.pub"), 65534, 65534), 0);
  Trust(station, own);
  const TCliResult keys = station.Cli({"release", "--keys"});
  ASSERT_EQ(keys.ExitCode, 0);
  const QString listed = keys.OutLines.join('\n');
  EXPECT_TRUE(listed.contains("line-key")) << listed.toStdString();
  EXPECT_TRUE(listed.contains(system + "/line.pub")) << listed.toStdString();
  EXPECT_TRUE(listed.contains("own-key")) << listed.toStdString();
  EXPECT_FALSE(listed.contains("open-key")) << listed.toStdString();
  EXPECT_FALSE(listed.contains("foreign-key")) << listed.toStdString();
  EXPECT_TRUE(keys.Err.contains(system + "/open.pub is ignored")) << keys.Err.toStdString();
  EXPECT_TRUE(keys.Err.contains(system + "/foreign.pub is ignored")) << keys.Err.toStdString();

  const QString fingerprint = keys.OutLines.filter("own-key").value(0).left(16);
  ASSERT_EQ(fingerprint.size(), 16);
  const TCliResult distrust = station.Cli({"release", "--distrust", fingerprint});
  EXPECT_EQ(distrust.ExitCode, 0) << distrust.Err.toStdString();
  EXPECT_FALSE(station.Cli({"release", "--keys"}).OutLines.join('\n').contains("own-key"));
  EXPECT_EQ(station.Cli({"release", "--distrust", fingerprint}).ExitCode, 1);
  // A key is never written over.
  EXPECT_EQ(station.Cli({"release", "--new-key", good}).ExitCode, 1);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(good), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A private key's bytes never reach the journal, the spool, the settings or
// what the commands print: searched for as PEM text, raw bytes, hex and
// base64.
TEST_F(SignedReleases, PrivateKeyNeverLeavesItsFile) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  TStation station("line-secret");
  const QString key = files.filePath("secret.pem");
  QStringList said;
  const auto cli = [&](const QStringList& args) {
    const TCliResult r = station.Cli(args);
    said << r.OutLines.join('\n') << r.Err;
    return r;
  };
  ASSERT_EQ(cli({"release", "--new-key", key}).ExitCode, 0);
  ASSERT_EQ(cli({"release", "--trust", key + ".pub"}).ExitCode, 0);
  ASSERT_EQ(cli({"release", "--keys"}).ExitCode, 0);
  ASSERT_EQ(cli({"release", "--sign", key, file}).ExitCode, 0);
  ASSERT_EQ(cli({"release", "--verify", file}).ExitCode, 0);
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  ASSERT_EQ(cli({"program", "--released-only", "--lan", LanTarget(sim.Port()), file}).ExitCode, 0);
  ASSERT_EQ(cli({"release", "--withdraw", "--sign", key, file}).ExitCode, 0);
  ASSERT_EQ(cli({"release", "--list", "--json"}).ExitCode, 0);
  ASSERT_EQ(cli({"journal", "--json", "--log"}).ExitCode, 0);

  // The PEM's body and the 32 secret bytes at the end of its PKCS#8 form.
  const QByteArray pem = ReadAll(key);
  QByteArray body = pem;
  body.replace("-----BEGIN PRIVATE KEY-----", "").replace("-----END PRIVATE KEY-----", "");
  body = body.trimmed();
  const QByteArray der = QByteArray::fromBase64(body);
  ASSERT_EQ(der.size(), 48);
  const QByteArray secret = der.right(32);
  const QList<QByteArray> needles{body, secret, secret.toHex(), secret.toHex().toUpper(),
                                  secret.toBase64()};
  const QByteArray output = said.join('\n').toUtf8();
  QDirIterator it(station.Dir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int searched = 0;
  while (it.hasNext()) {
    const QString path = it.next();
    const QByteArray bytes = ReadAll(path);
    ++searched;
    for (const QByteArray& needle : needles)
      EXPECT_FALSE(bytes.contains(needle)) << path.toStdString();
  }
  EXPECT_GE(searched, 2);  // the journal and the trusted key at least
  for (const QByteArray& needle : needles) EXPECT_FALSE(output.contains(needle));
  // The signature file beside the image holds none either.
  for (const QByteArray& needle : needles) EXPECT_FALSE(ReadAll(file + ".sig").contains(needle));
}

// A signed image programs with --released-only over every path: a COM run,
// a fleet, the devices a scan finds, and a station's LAN jigs and COM jig.
TEST_F(SignedReleases, SignedImageProgramsOverEveryPath) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  TStation station("line-every");
  const QString key = NewKey(station, "qa");
  Trust(station, key);
  Sign(station, key, file);
  for (const TPathRun& r : EveryPath(station, file, {"--released-only"})) {
    SCOPED_TRACE(r.path.toStdString());
    EXPECT_EQ(r.run.ExitCode, 0) << r.run.Err.toStdString();
    EXPECT_EQ(r.programmed, Devices(r.path));
  }
}

// Every reason a signed-release check refuses, over every path: refused
// with its reason, exit 2, and not one byte to any device.
TEST_F(SignedReleases, EveryReasonIsRefusedOverEveryPath) {
  struct Case {
    const char* name;
    std::function<void(const TStation&, const QString& file, const QString& a, const QString& b)>
        prepare;
    const char* says;
  } cases[] = {
      {"one bit of the image changed",
       [&](const TStation& s, const QString& file, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
         QByteArray bytes = ReadAll(file);
         bytes[2500] = char(bytes[2500] ^ 0x10);
         WriteAll(file, bytes);
       },
       "(another image: "},
      {"one character of the signature file changed",
       [&](const TStation& s, const QString& file, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
         WriteAll(file + ".sig", ReadAll(file + ".sig").replace("note ECO-9", "note ECO-8"));
         // The journal's copy is the same signature, made for the note signed.
         ASSERT_TRUE(LocalExec(s, "DELETE FROM released_images", {}));
       },
       "(bad signature)"},
      {"signed with a key not trusted",
       [&](const TStation& s, const QString& file, const QString& a, const QString& b) {
         Trust(s, a);
         Sign(s, b, file);
       },
       "(untrusted key)"},
      {"withdrawn",
       [&](const TStation& s, const QString& file, const QString& a, const QString&) {
         Trust(s, a);
         Sign(s, a, file);
         const TCliResult w = s.Cli({"release", "--withdraw", "--sign", a, file});
         ASSERT_EQ(w.ExitCode, 0) << w.Err.toStdString();
       },
       "(withdrawn)"},
      {"signed for another type",
       [&](const TStation& s, const QString& file, const QString& a, const QString&) {
         Trust(s, a);
         const QByteArray bytes = ReadAll(file);
         TStatement statement;
         statement.sha256 = Sha256Hex(bytes);
         statement.size = bytes.size();
         statement.typeCode = "4B4B4B4B";
         statement.time = "2027-01-01T10:00:00.000Z";
         QString why;
         const auto sig = SignStatement(statement, a, &why);
         ASSERT_TRUE(sig) << why.toStdString();
         WriteAll(file + ".sig", SignatureFileText(*sig));
       },
       "(another type: 4B4B4B4B)"},
      {"an unsigned row added by hand while a key is trusted",
       [&](const TStation& s, const QString& file, const QString& a, const QString&) {
         Trust(s, a);
         ASSERT_EQ(s.Cli({"release", "--list"}).ExitCode, 0);  // the journal made
         const QByteArray bytes = ReadAll(file);
         ASSERT_TRUE(LocalExec(s,
                               "INSERT INTO released_images (sha256, size, type_code, "
                               "released_by, released_at) VALUES (?, ?, ?, 'mallory', "
                               "'2027-01-01T10:00:00.000Z')",
                               {Sha256Hex(bytes), bytes.size(), VqnCode}));
       },
       "(no signature)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = int(&c - cases);
    const QString file =
        WriteFile(files, QStringLiteral("fw-%1.bin").arg(n), MakeImage(5000, "VQN1", 7 + n));
    TStation station(QStringLiteral("line-%1").arg(n));
    const QString a = NewKey(station, QStringLiteral("a-%1").arg(n));
    const QString b = NewKey(station, QStringLiteral("b-%1").arg(n));
    c.prepare(station, file, a, b);
    const QString sha = Sha256Hex(ReadAll(file));
    for (const TPathRun& r : EveryPath(station, file, {"--released-only"})) {
      SCOPED_TRACE(r.path.toStdString());
      const QString said = r.run.Err + r.run.OutLines.join('\n');
      EXPECT_EQ(r.run.ExitCode, 2) << said.toStdString();
      EXPECT_TRUE(said.contains(c.says)) << said.toStdString();
      EXPECT_TRUE(said.contains(sha)) << said.toStdString();
      EXPECT_TRUE(r.sentNothing);
      EXPECT_EQ(r.programmed, 0);
    }
  }
}

// --sig names the signature file a run reads instead of FILE.sig: a signature
// kept elsewhere releases the image over every path, one changed there
// refuses it though FILE.sig holds, and a --sig that cannot be read is a bad
// command line naming the file, before anything is sent or journaled.
TEST_F(SignedReleases, SigFileNamedOnTheCommandLine) {
  const QByteArray image = MakeImage(5000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString elsewhere = files.filePath("signatures/fw.bin.sig");
  ASSERT_TRUE(QDir().mkpath(files.filePath("signatures")));
  TStation station("line-sig");
  const QString key = NewKey(station, "qa");
  Trust(station, key);
  const TCliResult sign =
      station.Cli({"release", "--sign", key, "--sig", elsewhere, "--note", "ECO-9", file});
  ASSERT_EQ(sign.ExitCode, 0) << sign.Err.toStdString();
  ASSERT_FALSE(QFile::exists(file + ".sig"));
  // Only the file elsewhere can release it now.
  ASSERT_TRUE(LocalExec(station, "DELETE FROM released_images", {}));

  TDevsim sim({"--count", "3", "--keep-going"}, false, 3);
  ASSERT_TRUE(sim.Started());
  const auto lan = [&](int device, const QStringList& options) {
    return station.Cli(QStringList{"program", "--lang", "EN", "--released-only"} + options +
                       QStringList{"--lan", LanTarget(sim.Ports().value(device)), file});
  };
  const TCliResult without = lan(0, {});
  EXPECT_EQ(without.ExitCode, 2);
  EXPECT_TRUE(without.Err.contains("(no signature)")) << without.Err.toStdString();
  const TCliResult with = lan(1, {"--sig", elsewhere});
  EXPECT_EQ(with.ExitCode, 0) << with.Err.toStdString();
  for (const TPathRun& r : EveryPath(station, file, {"--released-only", "--sig", elsewhere})) {
    SCOPED_TRACE(r.path.toStdString());
    EXPECT_EQ(r.run.ExitCode, 0) << r.run.Err.toStdString();
    EXPECT_EQ(r.programmed, Devices(r.path));
  }

  // FILE.sig good beside it, the one --sig names changed: --sig is read.
  ASSERT_TRUE(QFile::copy(elsewhere, file + ".sig"));
  const QString changed = files.filePath("signatures/changed.sig");
  WriteAll(changed, ReadAll(elsewhere).replace("note ECO-9", "note ECO-8"));
  const TCliResult bad = lan(2, {"--sig", changed});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_TRUE(bad.Err.contains("(bad signature)")) << bad.Err.toStdString();
  // The command it gives signs into the file this run read.
  EXPECT_TRUE(bad.Err.contains("release --sign KEYFILE --sig " + changed + ' ' + file))
      << bad.Err.toStdString();
  EXPECT_TRUE(lan(2, {}).ExitCode == 0);

  const QString missing = files.filePath("signatures/missing.sig");
  const int records = int(station.Records().size());
  for (const TPathRun& r : EveryPath(station, file, {"--released-only", "--sig", missing})) {
    SCOPED_TRACE(r.path.toStdString());
    EXPECT_EQ(r.run.ExitCode, 2);
    EXPECT_TRUE(r.run.Err.contains("cannot read the signature file " + missing))
        << r.run.Err.toStdString();
    EXPECT_TRUE(r.sentNothing);
  }
  EXPECT_EQ(int(station.Records().size()), records);
}

namespace {

class SharedSignedReleases : public TPostgresSuite<SharedSignedReleases, SignedReleases> {};

}  // namespace

// The line's rule on, the release signed at the desk into the shared
// journal: the line programs it, and goes on programming it with the server
// stopped (the signature file is enough). A signed withdrawal read once is
// kept: with the server stopped again the line still refuses the image.
TEST_F(SharedSignedReleases, ServerAwayTheSignatureIsEnough) {
  const QString url = server->Url();
  TStation desk("qa-desk", server->PasswordFile()), line("line-9", server->PasswordFile());
  for (const TStation* s : {&desk, &line})
    ASSERT_EQ(s->Cli({"journal", "--connect", url}).ExitCode, 0);
  ASSERT_EQ(desk.Cli({"journal", "--init"}).ExitCode, 0);
  const QByteArray image = MakeImage(6000, "VQN1");
  const QString file = WriteFile(files, "fw.bin", image);
  const QString sha = Sha256Hex(image);
  const QString key = NewKey(desk, "qa");
  Trust(line, key);
  ASSERT_EQ(desk.Cli({"release", "--require", "on"}).ExitCode, 0);
  Sign(desk, key, file);
  TDevsim sim({"--count", "6", "--keep-going"}, false, 6);
  ASSERT_TRUE(sim.Started());
  int next = 0;
  const auto program = [&] {
    return line.Cli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[next++]), file});
  };
  // Signed in the shared journal: found there even without the file.
  ASSERT_TRUE(QFile::rename(file + ".sig", file + ".sig.kept"));
  const TCliResult fromJournal = program();
  EXPECT_EQ(fromJournal.ExitCode, 0) << fromJournal.Err.toStdString();
  ASSERT_TRUE(QFile::rename(file + ".sig.kept", file + ".sig"));

  ASSERT_TRUE(server->Stop());
  const TCliResult away = program();
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(away.ExitCode, 0) << away.Err.toStdString();

  const TCliResult withdraw = desk.Cli({"release", "--withdraw", "--sign", key, file});
  ASSERT_EQ(withdraw.ExitCode, 0) << withdraw.Err.toStdString();
  const TCliResult refused = program();
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_TRUE(refused.Err.contains("(withdrawn)")) << refused.Err.toStdString();
  ASSERT_TRUE(server->Stop());
  const TCliResult awayRefused = program();
  const TCliResult awayVerified = line.Cli({"release", "--verify", file});
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(awayVerified.ExitCode, 1);
  EXPECT_TRUE(awayVerified.OutLines.join('\n').contains("may not be programmed: withdrawn"))
      << awayVerified.OutLines.join('\n').toStdString();
  EXPECT_EQ(awayRefused.ExitCode, 2);
  EXPECT_TRUE(awayRefused.Err.contains("(withdrawn)")) << awayRefused.Err.toStdString();
  EXPECT_TRUE(awayRefused.Err.contains(sha)) << awayRefused.Err.toStdString();
  ASSERT_EQ(desk.Cli({"release", "--require", "off"}).ExitCode, 0);
}

// With the line's rule on and the shared journal's server stopped, a signed
// image programs over a COM run, a fleet, a scan and a station too: the
// signature file is enough.
TEST_F(SharedSignedReleases, ServerAwayEveryPathProgramsTheSignedImage) {
  const QString url = server->Url();
  TStation desk("qa-desk-2", server->PasswordFile()), line("line-10", server->PasswordFile());
  for (const TStation* s : {&desk, &line})
    ASSERT_EQ(s->Cli({"journal", "--connect", url}).ExitCode, 0);
  ASSERT_EQ(desk.Cli({"journal", "--init"}).ExitCode, 0);
  const QByteArray image = MakeImage(7000, "VQN1");
  const QString file = WriteFile(files, "fw-away.bin", image);
  const QString key = NewKey(desk, "qa-2");
  Trust(line, key);
  ASSERT_EQ(desk.Cli({"release", "--require", "on"}).ExitCode, 0);
  Sign(desk, key, file);
  // The rule read once while the server answers.
  ASSERT_EQ(line.Cli({"release", "--verify", file}).ExitCode, 0);
  TDevsim first({});
  ASSERT_TRUE(first.Started());
  ASSERT_EQ(line.Cli({"program", "--lan", LanTarget(first.Port()), file}).ExitCode, 0);

  ASSERT_TRUE(server->Stop());
  const std::vector<TPathRun> runs = EveryPath(line, file, {});
  ASSERT_TRUE(server->Start());
  for (const TPathRun& r : runs) {
    SCOPED_TRACE(r.path.toStdString());
    EXPECT_EQ(r.run.ExitCode, 0) << r.run.Err.toStdString();
    EXPECT_EQ(r.programmed, Devices(r.path));
  }
  ASSERT_EQ(desk.Cli({"release", "--require", "off"}).ExitCode, 0);
}
