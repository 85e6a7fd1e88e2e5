// The unit each run was for, who ran it and its work order, end to end:
// vardel-cli program (single runs, fleets, a targets file's serials) and
// station write them into the record of either journal, JSON and CSV show
// them, text from outside is refused before anything is sent, and
// `journal --unit` / `--order` give a unit's history across stations in time
// order, from the shared journal when there is one; `--summary --by
// operator|order`; a shared journal older than the unit's columns says how
// to bring it up to date.

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "common/unit_text.h"
#include "journal/journal_env.h"
#include "journal/journal_reading.h"
#include "journal/journal_summary.h"
#include "journal/local_journal.h"
#include "journal/run_record.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "programming/run_targets.h"
#include "support/closed_port.h"
#include "support/csv_reader.h"
#include "support/postgres_suite.h"

namespace {

// The CSV's rows as maps of the header's names.
std::vector<std::map<QString, QString>> CsvRows(const TCliResult& r) {
  const std::vector<QStringList> rows = ParseCsv(r.OutLines.join('\n') + '\n');
  std::vector<std::map<QString, QString>> named;
  for (size_t i = 1; i < rows.size(); ++i) {
    std::map<QString, QString> row;
    for (int c = 0; c < rows[0].size(); ++c) row[rows[0][c]] = rows[i].value(c);
    named.push_back(row);
  }
  return named;
}

QString WriteText(const QTemporaryDir& dir, const QString& name, const QString& text) {
  return WriteFile(dir, name, text.toUtf8());
}

// A record of `station` at `started` for `serial`, as a run would leave it.
TRunRecord Run(const QString& station, const QString& started, const QString& serial,
               const QString& order, const QString& outcome = "succeeded") {
  TRunRecord r;
  r.id = NewRunId();
  r.station = station;
  r.program = "vardel-cli";
  r.started = started;
  r.ended = started;
  r.target = "10.0.0.5:2101";
  r.imagePath = "/fw/" + station + ".bin";
  r.imageSha256 = QString(64, station.back().toLatin1());
  r.outcome = outcome;
  r.code = outcome == "succeeded" ? 0 : 9;
  r.unitSerial = serial;
  r.operatorName = "op-" + station;
  r.workOrder = order;
  r.confirmation = outcome == "succeeded" ? "confirmed 2.5" : QString();
  return r;
}

// Runs of two units and one without a serial on two stations, written in
// an order other than their time order.
std::vector<TRunRecord> History() {
  return {
      Run("line-2", "2024-05-03T08:00:00.000Z", "7734-0012", "WO-1"),
      Run("line-1", "2024-05-01T08:00:00.000Z", "7734-0012", "WO-1", "failed"),
      Run("line-1", "2024-05-02T09:00:00.000Z", "7734-0013", "WO-1"),
      Run("line-2", "2024-05-02T08:00:00.000Z", "7734-0012", "WO-2"),
      Run("line-1", "2024-05-02T10:00:00.000Z", QString(), QString()),
  };
}

QStringList Field(const std::vector<QJsonObject>& records, const char* name) {
  QStringList values;
  for (const QJsonObject& r : records) values << r[name].toString();
  return values;
}

class UnitHistory : public ::testing::Test {
 protected:
  QTemporaryDir files;
  QString Image() { return WriteFile(files, "fw.bin", MakeImage(3000, "VQN1")); }
};

}  // namespace

// Each option reaches the record, as JSON and CSV list it: a single run's
// --serial, --operator and --order; the login name when no operator is
// given; a fleet's serials from its targets file; a station's operator and
// order.
TEST_F(UnitHistory, EachOptionReachesTheRecord) {
  const QString file = Image();
  // "%1" and "%2" stand for the addresses of each case's own two devices;
  // FILE for a targets file of both, each with its serial.
  const QString targets("lan %1 serial=SN 0001\n# a comment\nlan %2   SERIAL=SN-0002\n");
  struct {
    const char* name;
    QStringList args;
    QStringList serials, operators, orders;  // the records', by device
    bool line = false;  // one device that arrives on the jig, as a station wants
  } const cases[] = {
      {"single",
       {"program", "--lan", "%1", "--serial", "7734-0012", "--operator", "Anna Nowak", "--order",
        "WO-77"},
       {"7734-0012"},
       {"Anna Nowak"},
       {"WO-77"}},
      {"login name", {"program", "--lan", "%1"}, {""}, {LoginName()}, {""}},
      {"fleet",
       {"program", "--targets", "FILE", "--operator", "ewa", "--order", "WO-78"},
       {"SN 0001", "SN-0002"},
       {"ewa", "ewa"},
       {"WO-78", "WO-78"}},
      {"fleet json",
       {"program", "--json", "--targets", "FILE"},
       {"SN 0001", "SN-0002"},
       {LoginName(), LoginName()},
       {"", ""}},
      {"station",
       {"station", "--lan", "%1", "--count", "1", "--restart-window", "1000", "--operator", "jan",
        "--order", "WO-79"},
       {""},
       {"jan"},
       {"WO-79"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDevsim sim(c.line ? QStringList{"--line", "1", "--arrive", "2000", "--leave-after", "100"}
                       : QStringList{"--count", "2"},
                false, c.line ? 1 : 2);
    ASSERT_TRUE(sim.Started());
    const auto device = [&sim](int i) {
      return QStringLiteral("%1:%2").arg(sim.Host()).arg(sim.Ports().value(i));
    };
    const QStringList devices{device(0), device(1)};
    QStringList args;
    for (const QString& arg : c.args)
      args << (arg == "FILE" ? WriteText(files, "targets.txt", targets.arg(devices[0], devices[1]))
               : arg == "%1" ? devices[0]
                             : arg);
    TStation station("line-1");
    const TCliResult run = station.Cli(args << "--lang"
                                            << "EN" << file);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString() << run.OutLines.join('\n').toStdString();
    const std::vector<QJsonObject> records = station.Records();
    ASSERT_EQ(records.size(), size_t(c.serials.size()));
    const auto csv = CsvRows(station.Cli({"journal", "--csv"}));
    ASSERT_EQ(csv.size(), records.size());
    for (int i = 0; i < c.serials.size(); ++i) {
      const auto found = std::find_if(records.begin(), records.end(), [&](const QJsonObject& r) {
        return r["target"].toString() == devices[i];
      });
      ASSERT_NE(found, records.end()) << devices[i].toStdString();
      const QJsonObject& r = *found;
      // A field not given is null, never an empty text.
      EXPECT_EQ(r["unit_serial"].isNull(), c.serials[i].isEmpty());
      EXPECT_EQ(r["unit_serial"].toString(), c.serials[i]);
      EXPECT_EQ(r["operator"].toString(), c.operators[i]);
      EXPECT_EQ(r["work_order"].isNull(), c.orders[i].isEmpty());
      EXPECT_EQ(r["work_order"].toString(), c.orders[i]);
      const auto row = std::find_if(csv.begin(), csv.end(), [&](const auto& row) {
        return row.at("id") == r["id"].toString();
      });
      ASSERT_NE(row, csv.end());
      EXPECT_EQ(row->at("unit_serial"), c.serials[i]);
      EXPECT_EQ(row->at("operator"), c.operators[i]);
      EXPECT_EQ(row->at("work_order"), c.orders[i]);
    }
  }
}

// A unit programmed once is refused the second time by program as by a
// fleet, before a byte reaches its device, naming where and when it was
// programmed; --reprogram programs it and its record keeps the reason.
TEST_F(UnitHistory, ProgramAndFleetRefuseAUnitProgrammedBefore) {
  const QString file = Image();
  TStation station("line-1");
  const auto program = [&](const QStringList& args) {
    return station.Cli(QStringList{"program", "--lang", "EN"} + args << file);
  };
  {
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    const TCliResult first = program({"--lan", LanTarget(sim.Port()), "--serial", "U-9"});
    ASSERT_EQ(first.ExitCode, 0) << first.Err.toStdString();
  }
  {
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    const TCliResult again = program({"--lan", LanTarget(sim.Port()), "--serial", "U-9"});
    EXPECT_EQ(again.ExitCode, 2) << again.Err.toStdString();
    EXPECT_TRUE(again.Err.contains("Unit U-9 was programmed already, at the station line-1"))
        << again.Err.toStdString();
    EXPECT_TRUE(sim.TranscriptSoFar().trimmed().isEmpty()) << sim.TranscriptSoFar().toStdString();
    const std::vector<QJsonObject> records = station.Records({"--limit", "1"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"].toString(), "not-started");
    EXPECT_EQ(records[0]["unit_serial"].toString(), "U-9");
  }
  {
    TDevsim sim({});
    ASSERT_TRUE(sim.Started());
    const TCliResult reprogrammed = program(
        {"--lan", LanTarget(sim.Port()), "--serial", "U-9", "--reprogram", "rework after ESD"});
    EXPECT_EQ(reprogrammed.ExitCode, 0) << reprogrammed.Err.toStdString();
    const std::vector<QJsonObject> records = station.Records({"--limit", "1", "--log"});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["outcome"].toString(), "succeeded");
    EXPECT_TRUE(
        records[0]["log"].toString().startsWith("Programmed again on purpose: rework after ESD\n"))
        << records[0]["log"].toString().toStdString();
  }
  // A fleet: the unit programmed before is refused on its own target, the
  // other unit programmed.
  TDevsim before({}), fresh({});
  ASSERT_TRUE(before.Started());
  ASSERT_TRUE(fresh.Started());
  const QString targets = WriteText(files, "units.txt",
                                    QStringLiteral("lan %1 serial=U-9\nlan %2 serial=U-10\n")
                                        .arg(LanTarget(before.Port()), LanTarget(fresh.Port())));
  const TCliResult fleet = program({"--targets", targets});
  EXPECT_NE(fleet.ExitCode, 0);
  EXPECT_TRUE((fleet.Err + fleet.OutLines.join('\n')).contains("Unit U-9 was programmed already"))
      << fleet.Err.toStdString() << fleet.OutLines.join('\n').toStdString();
  EXPECT_TRUE(before.TranscriptSoFar().trimmed().isEmpty())
      << before.TranscriptSoFar().toStdString();
  const std::vector<QJsonObject> records = station.Records({"--limit", "2"});
  ASSERT_EQ(records.size(), 2u);
  for (const QJsonObject& r : records)
    EXPECT_EQ(r["outcome"].toString(),
              r["unit_serial"].toString() == "U-9" ? "not-started" : "succeeded")
        << r["unit_serial"].toString().toStdString();
}

// Text from outside is refused before anything is sent, naming what is
// wrong and showing the text made safe for the terminal; nothing is
// journaled. So are serials where they cannot belong.
TEST_F(UnitHistory, BadTextAndMisplacedSerialsAreRefused) {
  const QString file = Image();
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  const QString lan = LanTarget(sim.Port());
  const QString longText(MaxUnitTextLength + 1, 'x');
  const QString twice =
      WriteText(files, "twice.txt", "lan 10.0.0.1 serial=A1\nlan 10.0.0.2 serial=A1\n");
  const QString tab = WriteText(files, "tab.txt", "lan 10.0.0.1 serial=A\t1\n");
  const QString empty = WriteText(files, "empty.txt", "lan 10.0.0.1 serial=\n");
  const QString jig = WriteText(files, "jig.txt", "lan " + lan + " serial=A1\n");
  const QString fleet = WriteText(files, "fleet.txt", "lan 10.0.0.1\nlan 10.0.0.2\n");
  struct {
    QStringList args;
    QString error;  // what stderr must hold
  } const cases[] = {
      {{"program", "--lan", lan, "--serial", "A\x1b[2J"}, "--serial \"A\\x1B[2J\" holds a control"},
      {{"program", "--lan", lan, "--operator", "a\rb"}, "--operator \"a\\x0Db\" holds a control"},
      {{"program", "--lan", lan, "--order", longText},
       QString("--order \"%1...\" is longer than 64 characters").arg(QString(64, 'x'))},
      {{"program", "--lan", lan, "--serial", ""}, "--serial takes a text, not an empty one"},
      {{"program", "--targets", tab}, "tab.txt:1: serial \"A\\x091\" holds a control"},
      {{"program", "--targets", empty}, "empty.txt:1: serial takes a text"},
      {{"program", "--targets", twice}, "twice.txt:2: serial A1 is given to 10.0.0.1:2101"},
      {{"program", "--targets", fleet, "--serial", "A1"}, "--serial goes with one target"},
      {{"program", "--scan", "10.0.0.1", "--serial", "A1"}, "--serial goes with one target"},
      {{"station", "--targets", jig, "--count", "1"}, "a jig takes no serial"},
      {{"station", "--lan", lan, "--count", "1", "--operator", "\x07"}, "holds a control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    TStation station("line-1");
    const TCliResult r = station.Cli(QStringList(c.args) << "--lang"
                                                         << "EN" << file);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_TRUE(r.Err.contains(c.error)) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains('\x1b'));
    EXPECT_FALSE(QFile::exists(station.JournalPath()));
  }
  // Nothing was sent to the device: it answers the next run as a new one.
  TStation station("line-1");
  EXPECT_EQ(station.Cli({"program", "--lang", "EN", "--lan", lan, file}).ExitCode, 0);
}

// A targets file of every existing form means what it meant: words after
// the target that are no serial still make the line no target.
TEST_F(UnitHistory, TargetsFilesWithoutSerialsKeepTheirMeaning) {
  struct {
    const char* text;
    bool taken;
    const char* serial;
  } const cases[] = {
      {"lan 10.0.0.1", true, nullptr},
      {"  LAN\t10.0.0.1:2102  ", true, nullptr},
      {"com COM3", true, nullptr},
      {"lan 10.0.0.1 extra", false, nullptr},
      {"lan 10.0.0.1 serial", false, nullptr},
      {"lan 10.0.0.1 Serial=x y", true, "x y"},
      {"com /dev/ttyUSB0 serial=7734-0012", true, "7734-0012"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTargetList list;
    const QString error = list.AddFileText("t.txt", c.text);
    EXPECT_EQ(error.isEmpty(), c.taken) << error.toStdString();
    if (!c.taken) {
      EXPECT_TRUE(error.startsWith("t.txt:1: bad target")) << error.toStdString();
      continue;
    }
    ASSERT_EQ(list.Targets().size(), 1u);
    EXPECT_EQ(list.Targets()[0].Serial.isNull(), c.serial == nullptr);
    if (c.serial) {
      EXPECT_EQ(list.Targets()[0].Serial, c.serial);
    }
  }
}

// A unit's history: its runs only, every station, oldest first, as JSON,
// CSV and a table with the operator, image, digest, outcome, code and
// confirmation; an order's runs with each unit's serial.
TEST_F(UnitHistory, UnitAndOrderListTheirRunsInTimeOrder) {
  TStation station("line-1");
  {
    TLocalJournal journal(station.JournalPath());
    ASSERT_TRUE(journal.Insert(History(), false)) << journal.Error().toStdString();
  }
  const auto unit = station.Records({"--unit", "7734-0012"});
  EXPECT_EQ(Field(unit, "started"),
            QStringList({"2024-05-01T08:00:00.000Z", "2024-05-02T08:00:00.000Z",
                         "2024-05-03T08:00:00.000Z"}));
  EXPECT_EQ(Field(unit, "station"), QStringList({"line-1", "line-2", "line-2"}));
  EXPECT_EQ(Field(unit, "operator"), QStringList({"op-line-1", "op-line-2", "op-line-2"}));
  EXPECT_EQ(Field(unit, "confirmation"), QStringList({"", "confirmed 2.5", "confirmed 2.5"}));
  const auto csv = CsvRows(station.Cli({"journal", "--unit", "7734-0012", "--csv"}));
  ASSERT_EQ(csv.size(), 3u);
  EXPECT_EQ(csv[0].at("outcome"), "failed");
  EXPECT_EQ(csv[2].at("work_order"), "WO-1");

  const TCliResult table = station.Cli({"journal", "--unit", "7734-0012"});
  ASSERT_EQ(table.ExitCode, 0) << table.Err.toStdString();
  ASSERT_EQ(table.OutLines.size(), 4);
  EXPECT_EQ(table.OutLines[0].split(' ', Qt::SkipEmptyParts),
            QStringList({"started", "order", "station", "operator", "image", "sha256", "outcome",
                         "code", "confirmation"}));
  EXPECT_EQ(table.OutLines[1].split(' ', Qt::SkipEmptyParts),
            QStringList({"2024-05-01T08:00:00.000Z", "WO-1", "line-1", "op-line-1", "line-1.bin",
                         "111111111111", "failed", "9", "-"}));
  EXPECT_EQ(table.OutLines[3].split(' ', Qt::SkipEmptyParts),
            QStringList({"2024-05-03T08:00:00.000Z", "WO-1", "line-2", "op-line-2", "line-2.bin",
                         "222222222222", "succeeded", "0", "confirmed", "2.5"}));

  const TCliResult order = station.Cli({"journal", "--order", "WO-1"});
  ASSERT_EQ(order.ExitCode, 0) << order.Err.toStdString();
  QStringList serials;
  for (const QString& line : order.OutLines.mid(1))
    serials << line.split(' ', Qt::SkipEmptyParts)[1];
  EXPECT_EQ(serials, QStringList({"7734-0012", "7734-0013", "7734-0012"}));
  EXPECT_EQ(order.OutLines[0].split(' ', Qt::SkipEmptyParts)[1], "serial");
  // With the other filters.
  EXPECT_EQ(station.Records({"--unit", "7734-0012", "--station", "line-2"}).size(), 2u);
  EXPECT_EQ(station.Records({"--order", "WO-1", "--failed"}).size(), 1u);
  EXPECT_TRUE(station.Records({"--unit", "7734-9999"}).empty());
  // A serial that is no text to look for is refused as a serial would be.
  const TCliResult bad = station.Cli({"journal", "--unit", "a\x1b"});
  EXPECT_EQ(bad.ExitCode, 2);
  EXPECT_TRUE(bad.Err.contains("--unit \"a\\x1B\" holds a control")) << bad.Err.toStdString();
}

// The runs summed up by operator and by work order; a record without one
// is in the group of none.
TEST_F(UnitHistory, SummaryByOperatorAndOrder) {
  TStation station("line-1");
  {
    TLocalJournal journal(station.JournalPath());
    ASSERT_TRUE(journal.Insert(History(), false)) << journal.Error().toStdString();
  }
  const TCliResult byOperator = station.Cli({"journal", "--summary", "--by", "operator", "--json"});
  ASSERT_EQ(byOperator.ExitCode, 0) << byOperator.Err.toStdString();
  ASSERT_EQ(byOperator.OutLines.size(), 2);
  const QJsonObject first = QJsonDocument::fromJson(byOperator.OutLines[0].toUtf8()).object();
  EXPECT_EQ(first["operator"].toString(), "op-line-1");
  EXPECT_EQ(first["runs"].toInt(), 3);
  EXPECT_EQ(first["failed"].toInt(), 1);
  const TCliResult byOrder = station.Cli({"journal", "--summary", "--by", "order", "--csv"});
  ASSERT_EQ(byOrder.ExitCode, 0) << byOrder.Err.toStdString();
  const auto rows = CsvRows(byOrder);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("order"), "");
  EXPECT_EQ(rows[1].at("order"), "WO-1");
  EXPECT_EQ(rows[1].at("runs"), "3");
  EXPECT_EQ(rows[2].at("order"), "WO-2");
  // The summary of one order, by operator.
  const TCliResult oneOrder =
      station.Cli({"journal", "--summary", "--by", "operator", "--order", "WO-2"});
  ASSERT_EQ(oneOrder.ExitCode, 0) << oneOrder.Err.toStdString();
  ASSERT_EQ(oneOrder.OutLines.size(), 2);
  EXPECT_TRUE(oneOrder.OutLines[1].startsWith("op-line-2 ")) << oneOrder.OutLines[1].toStdString();
}

namespace {

class SharedUnitHistory : public TPostgresSuite<SharedUnitHistory> {
 protected:
  static void TearDownTestSuite() {
    for (const QString& name : SqlConnections::Names())
      if (name.startsWith("unit-owner-")) SqlConnections::Remove(name);
    TPostgresSuite::TearDownTestSuite();
  }
  // A connection as the server's owner to a database of its own, made here.
  static QSqlDatabase Owner(const QString& db) {
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    const QString name = "unit-owner-" + db;
    if (!SqlConnections::Has(name)) {
      if (db != "postgres") QSqlQuery(Owner("postgres")).exec("CREATE DATABASE " + db);
      QSqlDatabase d = SqlConnections::Add("QPSQL", name);
      d.setHostName(server->Host());
      d.setPort(server->Port());
      d.setUserName("vardel");
      d.setDatabaseName(db);
      d.open();
    }
    return SqlConnections::Get(name);
  }
  static bool Exec(const QString& db, const QString& sql) {
    QSqlQuery query(Owner(db));
    const bool ok = query.exec(sql);
    if (!ok) ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return ok;
  }
  // A journal made by --init on database `db`, its URL in `env`.
  static QProcessEnvironment Journal(const TStation& station, const QString& db) {
    EXPECT_TRUE(Owner(db).isOpen());
    QProcessEnvironment env = station.Env();
    env.insert("VARDEL_JOURNAL", server->Url(db));
    EXPECT_EQ(RunCli({"journal", "--init"}, env).ExitCode, 0);
    return env;
  }
  QTemporaryDir files;
};

}  // namespace

// Two stations program the same unit into one shared journal: either one's
// --unit lists both runs in time order, with the fields each run was given,
// and --order and --by operator read the server too.
TEST_F(SharedUnitHistory, UnitHistoryComesFromEveryStation) {
  TStation a("line-a", server->PasswordFile()), b("line-b", server->PasswordFile());
  const QProcessEnvironment envA = Journal(a, "units");
  QProcessEnvironment envB = b.Env();
  envB.insert("VARDEL_JOURNAL", server->Url("units"));
  const QString file = WriteFile(files, "fw.bin", MakeImage(3000, "VQN1"));
  TDevsim sim({"--count", "2"}, false, 2);
  ASSERT_TRUE(sim.Started());
  // A failed run on a, then the same unit programmed on b.
  const TClosedPort closed;
  ASSERT_GT(closed.Port(), 0);
  EXPECT_EQ(RunCli({"program", "--lang", "EN", "--lan", LanTarget(closed.Port()), "--serial", "U-1",
                    "--operator", "ala", "--order", "WO-9", file},
                   envA)
                .ExitCode,
            1);
  EXPECT_EQ(RunCli({"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), "--serial", "U-1",
                    "--operator", "ola", "--order", "WO-9", file},
                   envB)
                .ExitCode,
            0);
  EXPECT_EQ(RunCli({"program", "--lang", "EN", "--lan", LanTarget(sim.Ports()[1]), "--serial",
                    "U-2", "--order", "WO-9", file},
                   envB)
                .ExitCode,
            0);
  // Each station reads the server: its local journal holds only its own.
  for (const QProcessEnvironment* env : std::vector<const QProcessEnvironment*>{&envA, &envB}) {
    const TCliResult r = RunCli({"journal", "--json", "--unit", "U-1"}, *env);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    std::vector<QJsonObject> records;
    for (const QString& line : r.OutLines)
      records.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    EXPECT_EQ(Field(records, "station"), QStringList({"line-a", "line-b"}));
    EXPECT_EQ(Field(records, "outcome"), QStringList({"failed", "succeeded"}));
    EXPECT_EQ(Field(records, "operator"), QStringList({"ala", "ola"}));
    EXPECT_EQ(Field(records, "work_order"), QStringList({"WO-9", "WO-9"}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_LT(records[0]["started"].toString(), records[1]["started"].toString());
  }
  const TCliResult csv = RunCli({"journal", "--csv", "--order", "WO-9"}, envA);
  const auto rows = CsvRows(csv);
  ASSERT_EQ(rows.size(), 3u) << csv.Err.toStdString();
  EXPECT_EQ(rows[2].at("unit_serial"), "U-2");
  EXPECT_EQ(rows[2].at("operator"), LoginName());
  const TCliResult byOperator =
      RunCli({"journal", "--summary", "--by", "operator", "--json"}, envA);
  ASSERT_EQ(byOperator.ExitCode, 0) << byOperator.Err.toStdString();
  EXPECT_EQ(byOperator.OutLines.size(), LoginName() == "ala" || LoginName() == "ola" ? 2 : 3);
}

// A shared journal at a schema older than the unit's columns: a question of
// units is refused naming the fix, never answered from this station's local
// journal; the listing, the summaries of other groups and the window's text
// filter still read it.
TEST_F(SharedUnitHistory, AnOlderSchemaTellsToInitIt) {
  TStation station("line-a", server->PasswordFile());
  const QProcessEnvironment env = Journal(station, "units_older");
  const QString file = WriteFile(files, "fw.bin", MakeImage(3000, "VQN1"));
  TDevsim sim({});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(Exec("units_older",
                   "ALTER TABLE vardel_runs DROP COLUMN unit_serial, DROP COLUMN \"operator\", "
                   "DROP COLUMN work_order, DROP COLUMN confirmation"));
  ASSERT_TRUE(Exec("units_older", "UPDATE vardel_schema_version SET version = 6"));
  const TCliResult run = RunCli(
      {"program", "--lang", "EN", "--lan", LanTarget(sim.Port()), "--serial", "U-1", file}, env);
  // The run goes; its record, which names its unit, waits in the local
  // journal rather than lose its unit on the way, and the warning says how to
  // let it go.
  ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains("schema version 6 has no columns for a unit's serial"))
      << run.Err.toStdString();
  EXPECT_TRUE(run.Err.contains("the records wait in the local journal")) << run.Err.toStdString();
  // A record as a station of the older version wrote it.
  ASSERT_TRUE(Exec("units_older",
                   "INSERT INTO vardel_runs (id, station, program, started, ended, transport, "
                   "target, override, outcome, attempt) VALUES "
                   "('00000000-0000-4000-8000-000000000001', 'line-old', 'vardel-cli', "
                   "now(), now(), 'lan', '127.0.0.1:2101', false, 'succeeded', 1)"));

  for (const QStringList& args :
       {QStringList{"journal", "--unit", "U-1"}, QStringList{"journal", "--order", "WO", "--json"},
        QStringList{"journal", "--summary", "--by", "operator"},
        QStringList{"journal", "--summary", "--by", "order", "--csv"},
        QStringList{"journal", "--summary", "--unit", "U-1"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const TCliResult r = RunCli(args, env);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.OutLines.isEmpty());
    EXPECT_TRUE(r.Err.contains("older than version 7")) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains("vardel-cli journal --init")) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains("local journal")) << r.Err.toStdString();
  }
  const TCliResult list = RunCli({"journal", "--json"}, env);
  ASSERT_EQ(list.ExitCode, 0) << list.Err.toStdString();
  ASSERT_EQ(list.OutLines.size(), 1);
  EXPECT_TRUE(QJsonDocument::fromJson(list.OutLines[0].toUtf8())["unit_serial"].isNull());
  EXPECT_EQ(RunCli({"journal", "--summary", "--by", "station"}, env).ExitCode, 0);

  // The window's reading: its text filter and its serial column on the
  // older table.
  QString error;
  TJournalReader reader(
      {station.JournalPath(), ParseJournalUrl(server->Url("units_older"), &error)});
  qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
  TJournalFilter filter;
  filter.text = "127.0.0.1";
  const TJournalPage page = reader.ReadPage(filter);
  EXPECT_TRUE(page.error.isEmpty()) << page.error.toStdString();
  EXPECT_TRUE(page.fallback.isEmpty()) << page.fallback.toStdString();
  EXPECT_TRUE(page.shared);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_TRUE(page.rows[0].unitSerial.isEmpty());

  // Brought up to date, it takes the waiting record and answers.
  ASSERT_EQ(RunCli({"journal", "--init"}, env).ExitCode, 0);
  const TCliResult sync = RunCli({"journal", "--sync"}, env);
  EXPECT_EQ(sync.ExitCode, 0) << sync.Err.toStdString();
  const TCliResult unit = RunCli({"journal", "--unit", "U-1", "--json"}, env);
  EXPECT_EQ(unit.ExitCode, 0) << unit.Err.toStdString();
  ASSERT_EQ(unit.OutLines.size(), 1) << unit.OutLines.join('\n').toStdString();
  EXPECT_EQ(QJsonDocument::fromJson(unit.OutLines[0].toUtf8())["unit_serial"].toString(), "U-1");
}
