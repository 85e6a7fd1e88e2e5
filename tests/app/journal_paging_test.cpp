// The journal window over journals larger than a page: the table's pages,
// the filter read once typing pauses, the streamed CSV export and its cancel,
// and the shared journal it can be pointed at, on the test's own PostgreSQL
// server and at an address where nobody answers.

#include <gtest/gtest.h>
#include <signal.h>

#include <QBarSeries>
#include <QBarSet>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "app/journal_window/journal_page_model.h"
#include "app/journal_window/journal_reader.h"
#include "app/journal_window/journal_window.h"
#include "app/journal_window/shared_journal_dialog.h"
#include "journal/journal_format.h"
#include "journal/local_journal.h"
#include "journal/release_keys.h"
#include "journal/released_images.h"
#include "journal/shared_journal.h"
#include "journal/sql_connections.h"
#include "lang/ulngstrings.h"
#include "support/child_signal.h"
#include "support/closed_port.h"
#include "support/postgres_suite.h"
#include "support/window/journal_window_log.h"
#include "support/window/window_fakes.h"

namespace {

constexpr int Long = 30000;  // ms: a generous limit for a busy machine

// Record i: started every 10 s, but three runs share each start so that the
// order by id matters inside a page and across a page's end.
TRunRecord Record(int i, const QString& station = QStringLiteral("bench-1")) {
  TRunRecord r;
  r.id = NewRunId();
  r.station = station;
  r.user = QStringLiteral("op");
  r.program = QStringLiteral("vardel");
  r.version = QStringLiteral("1");
  const QDateTime when = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC).addSecs(i / 3 * 10);
  r.started = when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.ended = when.addSecs(5).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
  r.transport = QStringLiteral("lan");
  r.target = QStringLiteral("10.1.%1.%2:2101").arg(i / 200).arg(i % 200);
  // Cells a spreadsheet must not take for formulas, and quotes and commas.
  r.imagePath = i % 7 == 0 ? QStringLiteral("=cmd|' /C calc'!A0, \"quoted\".bin")
                           : QStringLiteral("/fw/image-%1.bin").arg(i % 5);
  r.imageSize = 4096 + i;
  r.imageSha256 = QString(64, QLatin1Char('b'));
  r.outcome = i % 4 == 0 ? QStringLiteral("failed") : QStringLiteral("succeeded");
  if (i % 4 == 0) r.code = 9;
  r.stage = QStringLiteral("done");
  r.log = QStringLiteral("log of run %1\nSending data...").arg(i);
  return r;
}

std::vector<TRunRecord> Records(int count, const QString& station = QStringLiteral("bench-1")) {
  std::vector<TRunRecord> records;
  for (int i = 0; i < count; ++i) records.push_back(Record(i, station));
  return records;
}

// Newest first by (started, id), as the window lists them.
std::vector<TRunRecord> Newest(std::vector<TRunRecord> records) {
  std::sort(records.begin(), records.end(), [](const TRunRecord& a, const TRunRecord& b) {
    return a.started != b.started ? a.started > b.started : a.id > b.id;
  });
  return records;
}

QStringList Ids(const std::vector<TRunRecord>& records) {
  QStringList ids;
  for (const TRunRecord& r : records) ids << r.id;
  return ids;
}

QStringList Column(const QAbstractItemModel* model, int column) {
  QStringList texts;
  for (int row = 0; row < model->rowCount(); ++row)
    texts << model->data(model->index(row, column)).toString();
  return texts;
}

// A release of the image for the type, as `vardel-cli release` records one.
TReleasedImage Release(const QString& sha256, const QString& typeCode) {
  TReleasedImage image;
  image.sha256 = sha256;
  image.size = 4096;
  image.typeCode = typeCode;
  image.typeLabel = QStringLiteral("VQN");
  image.releasedBy = QStringLiteral("qa");
  image.releasedAt = QStringLiteral("2026-02-01T08:00:00.000Z");
  return image;
}

// The release column's text of each run shown, by the run's id.
std::map<QString, QString> Marks(const QAbstractItemModel* model) {
  std::map<QString, QString> marks;
  for (int row = 0; row < model->rowCount(); ++row)
    marks[model->data(model->index(row, TJournalPageModel::IdColumn)).toString()] =
        model->data(model->index(row, TJournalPageModel::ReleasedColumn)).toString();
  return marks;
}

class JournalPaging : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMessageCatalogue();
    QString error;
    StoreWindowJournalUrl(QString(), &error);
    path_ = dir_.filePath(QStringLiteral("journal.sqlite"));
  }
  void TearDown() override {
    window_.reset();
    QString error;
    StoreWindowJournalUrl(QString(), &error);
  }
  void Write(const std::vector<TRunRecord>& records) {
    TLocalJournal journal(path_);
    ASSERT_TRUE(journal.Insert(records, false)) << journal.Error().toStdString();
  }
  TJournalWindow& Open() {
    window_ = std::make_unique<TJournalWindow>(path_, boxes_, nullptr);
    window_->show();
    return *window_;
  }
  // Scrolls through every page, as a view does near its end.
  static bool FetchAll(TJournalWindow& window) {
    QAbstractItemModel* model = window.table->model();
    return QTest::qWaitFor(
        [&] {
          if (window.Reading()) return false;
          if (!model->canFetchMore({})) return true;
          model->fetchMore({});
          return false;
        },
        Long);
  }

  QTemporaryDir dir_;
  QString path_;
  TFakeMessageBoxes boxes_;
  std::unique_ptr<TJournalWindow> window_;
};

TJournalRow Row(const QString& started, const QString& id) {
  TJournalRow row;
  row.started = started;
  row.id = id;
  return row;
}

TJournalPage Page(quint64 generation, bool append, std::vector<TJournalRow> rows, bool more) {
  TJournalPage page;
  page.generation = generation;
  page.append = append;
  page.rows = std::move(rows);
  page.more = more;
  return page;
}

}  // namespace

// The model keeps the pages of its newest query only, each where it belongs.
TEST(JournalPageModel, TakesThePagesOfItsNewestQueryOnly) {
  const TJournalRow a = Row("3", "a"), b = Row("2", "b"), c = Row("1", "c");
  struct Step {
    enum { Begin, Take, Fetch } what;
    TJournalPage
        page;  // Take: its generation is relative to the newest (0 newest, -1 the one before)
    bool taken;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    QStringList ids;     // afterwards
    bool canFetchMore;   // afterwards
    QStringList wanted;  // the keys of the pages asked for, "started/id"
  } cases[] = {
      {"a first page with more asks for the next from its last row",
       {{Step::Begin, {}, true},
        {Step::Take, Page(0, false, {a, b}, true), true},
        {Step::Fetch, {}, true}},
       {"a", "b"},
       false,
       {"2/b"}},
      {"a further page goes after the rows",
       {{Step::Begin, {}, true},
        {Step::Take, Page(0, false, {a}, true), true},
        {Step::Fetch, {}, true},
        {Step::Take, Page(0, true, {b, c}, false), true}},
       {"a", "b", "c"},
       false,
       {"3/a"}},
      {"the last page asks for none",
       {{Step::Begin, {}, true}, {Step::Take, Page(0, false, {a, b}, false), true}},
       {"a", "b"},
       false,
       {}},
      {"an earlier query's first page that comes late is dropped",
       {{Step::Begin, {}, true},
        {Step::Begin, {}, true},
        {Step::Take, Page(0, false, {c}, false), true},
        {Step::Take, Page(-1, false, {a, b}, true), false}},
       {"c"},
       false,
       {}},
      {"an earlier query's first page that comes before the newest one's is dropped",
       {{Step::Begin, {}, true},
        {Step::Begin, {}, true},
        {Step::Take, Page(-1, false, {a, b}, true), false},
        {Step::Take, Page(0, false, {c}, false), true}},
       {"c"},
       false,
       {}},
      {"an earlier query's further page that comes while the newest one waits for its own is "
       "dropped",
       {{Step::Begin, {}, true},
        {Step::Take, Page(0, false, {a}, true), true},
        {Step::Fetch, {}, true},
        {Step::Begin, {}, true},
        {Step::Take, Page(0, false, {c}, true), true},
        {Step::Fetch, {}, true},
        {Step::Take, Page(-1, true, {b}, false), false}},
       {"c"},
       false,
       {"3/a", "1/c"}},
      {"an earlier query's further page is dropped",
       {{Step::Begin, {}, true},
        {Step::Take, Page(0, false, {a}, true), true},
        {Step::Fetch, {}, true},
        {Step::Begin, {}, true},
        {Step::Take, Page(-1, true, {b}, false), false},
        {Step::Take, Page(0, false, {c}, true), true}},
       {"c"},
       true,
       {"3/a"}},
      {"a further page nobody asked for is dropped",
       {{Step::Begin, {}, true},
        {Step::Take, Page(0, false, {a}, true), true},
        {Step::Take, Page(0, true, {b}, false), false}},
       {"a"},
       true,
       {}},
      {"a first page comes once",
       {{Step::Begin, {}, true},
        {Step::Take, Page(0, false, {a}, false), true},
        {Step::Take, Page(0, false, {b}, false), false}},
       {"a"},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJournalPageModel model;
    QStringList wanted;
    QObject::connect(&model, &TJournalPageModel::NextPageWanted,
                     [&](quint64 generation, const QString& started, const QString& id) {
                       EXPECT_EQ(generation, model.Generation());
                       wanted << started + "/" + id;
                     });
    for (const Step& step : c.steps) {
      if (step.what == Step::Begin) {
        model.Begin();
      } else if (step.what == Step::Fetch) {
        ASSERT_TRUE(model.canFetchMore({}));
        model.fetchMore({});
      } else {
        TJournalPage page = step.page;
        page.generation += model.Generation();
        EXPECT_EQ(model.Take(page), step.taken);
      }
    }
    EXPECT_EQ(Column(&model, TJournalPageModel::IdColumn), c.ids);
    EXPECT_EQ(model.canFetchMore({}), c.canFetchMore);
    EXPECT_EQ(wanted, c.wanted);
  }
}

// More rows than pages hold: the first page at once, the rest as the view
// scrolls, every row once in the journal's order; a filter set by the
// program starts again from its first page.
// The window reads on two threads of its own beside its local reader, and a
// run's sender writes on another: readers on several threads at once each
// open, read and drop their own connections, and every one reads every row.
// (Under the thread checker this is also where two threads meet on Qt's
// connection dictionary, whose contended lock it misreads unless our own
// lock keeps them apart.)
TEST_F(JournalPaging, ReadersOnSeveralThreadsAtOnceEachReadEveryRow) {
  const auto records = Records(30);
  Write(records);
  constexpr int Threads = 4, Rounds = 100;
  std::atomic<int> whole{0};
  std::vector<std::string> problems(Threads);
  std::vector<std::thread> readers;
  for (int t = 0; t < Threads; ++t)
    readers.emplace_back([&, t] {
      for (int round = 0; round < Rounds; ++round) {
        TJournalReader reader(TJournalSource{path_, std::nullopt});
        const TJournalPage page = reader.ReadPage(TJournalFilter{});
        if (page.error.isEmpty() && int(page.rows.size()) == int(records.size()))
          ++whole;
        else if (problems[t].empty())
          problems[t] = page.error.toStdString() + " rows " + std::to_string(page.rows.size());
      }
    });
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(whole, Threads * Rounds);
  for (const std::string& problem : problems) EXPECT_EQ(problem, "");
}

TEST_F(JournalPaging, PagesThroughEveryRowOnceInOrder) {
  const auto records = Records(2 * JournalPageRows + 53);
  Write(records);
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  EXPECT_EQ(model->rowCount(), JournalPageRows);
  EXPECT_TRUE(model->canFetchMore({}));
  ASSERT_TRUE(FetchAll(window));
  EXPECT_EQ(Column(model, TJournalPageModel::IdColumn), Ids(Newest(records)));

  struct Case {
    QString text;
    int choice;
  } cases[] = {{"image-3", 0}, {"image-3", 1},         {"", 1},
               {"10.1.2.", 0}, {"nothing like it", 0}, {"", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.choice));
    window.filterEdit->setText(c.text);
    window.outcomeChoice->setCurrentIndex(c.choice);
    std::vector<TRunRecord> expected;
    for (const TRunRecord& r : Newest(records))
      if ((r.target.contains(c.text) || r.imagePath.contains(c.text)) &&
          (c.choice == 0 || r.outcome != "succeeded"))
        expected.push_back(r);
    EXPECT_EQ(model->rowCount(), std::min(int(expected.size()), JournalPageRows));
    ASSERT_TRUE(FetchAll(window));
    EXPECT_EQ(Column(model, TJournalPageModel::IdColumn), Ids(expected));
  }
  // A run's log is read when asked for, by its id.
  EXPECT_EQ(LogOf(window, 5), Newest(records)[5].log);
}

// Each run's image marked as the journal has it released for the run's own
// type: the same image under another type is not released for it, and a
// withdrawn release says so. The marks follow the catalogue's texts.
TEST_F(JournalPaging, MarksEachRunsImageReleasedWithdrawnOrNot) {
  const QString released(64, 'a'), withdrawn(64, 'b'), otherType(64, 'c'), never(64, 'd');
  const QString type = QStringLiteral("56514E31"), another = QStringLiteral("4B4B4B4B");
  struct Case {
    const char* name;
    QString sha256, typeCode;
    int mark;  // the text expected, -1 for none
  } cases[] = {
      {"released for its type", released, type, MsgReleasedYesMark},
      {"the same image, run as another type", released, another, MsgReleasedNoMark},
      {"withdrawn", withdrawn, type, MsgReleaseWithdrawnMark},
      {"released for another type only", otherType, type, MsgReleasedNoMark},
      {"never released", never, type, MsgReleasedNoMark},
      {"no image (a run that never read one)", QString(), QString(), -1},
  };
  std::vector<TRunRecord> records;
  for (const Case& c : cases) {
    TRunRecord r = Record(int(records.size()));
    r.imageSha256 = c.sha256;
    r.typeCode = c.typeCode;
    records.push_back(r);
  }
  Write(records);
  {
    TLocalJournal local(path_);
    TReleaseBook book(local);
    bool already = false;
    ASSERT_TRUE(book.Release(Release(released, type), &already)) << book.Error().toStdString();
    ASSERT_TRUE(book.Release(Release(withdrawn, type), &already)) << book.Error().toStdString();
    ASSERT_TRUE(book.Release(Release(otherType, another), &already)) << book.Error().toStdString();
    ASSERT_EQ(
        book.Withdraw(withdrawn, QStringLiteral("qa"), QStringLiteral("2026-02-02T08:00:00.000Z")),
        1);
  }
  TJournalWindow& window = Open();
  const QAbstractItemModel* model = window.table->model();
  EXPECT_EQ(model->headerData(TJournalPageModel::ReleasedColumn, Qt::Horizontal).toString(),
            Msg(MsgReleasedColumn));
  const std::map<QString, QString> marks = Marks(model);
  ASSERT_EQ(marks.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(marks.at(records[i].id), cases[i].mark < 0 ? QString() : Msg(cases[i].mark));
  }

  SetMsg(MsgReleasedYesMark, QStringLiteral("tak (test)"));
  SetMsg(MsgReleasedColumn, QStringLiteral("Zatwierdzony (test)"));
  window.ApplyTexts();
  EXPECT_EQ(Marks(model).at(records[0].id), "tak (test)");
  EXPECT_EQ(model->headerData(TJournalPageModel::ReleasedColumn, Qt::Horizontal).toString(),
            "Zatwierdzony (test)");
}

// Once a key is trusted, the column goes by the rule the runs keep to: an
// image signed by a trusted key for the run's exact bytes and type is marked
// with that key (its label, else its fingerprint), one withdrawn with a
// trusted key as withdrawn, and every other one as not released, an
// unsigned release included. With no key trusted, the marks are as before.
TEST_F(JournalPaging, MarksSignedReleasesByTheirKeyOnceOneIsTrusted) {
  QTemporaryDir keys;
  qputenv("VARDEL_TRUSTED_KEYS_DIR", (keys.path() + "/system").toLocal8Bit());
  qputenv("VARDEL_USER_TRUSTED_KEYS_DIR", (keys.path() + "/user").toLocal8Bit());
  const auto unset = qScopeGuard([] {
    qunsetenv("VARDEL_TRUSTED_KEYS_DIR");
    qunsetenv("VARDEL_USER_TRUSTED_KEYS_DIR");
  });
  QString why;
  const QString labelled = keys.filePath("qa.pem"), plain = keys.filePath("plain.pem"),
                foreign = keys.filePath("foreign.pem");
  ASSERT_TRUE(MakeKeyPair(labelled, "qa-line", &why)) << why.toStdString();
  ASSERT_TRUE(MakeKeyPair(plain, {}, &why)) << why.toStdString();
  ASSERT_TRUE(MakeKeyPair(foreign, "foreign", &why)) << why.toStdString();
  ASSERT_TRUE(TrustKey(labelled + ".pub", {}, &why)) << why.toStdString();
  const auto plainKey = TrustKey(plain + ".pub", {}, &why);
  ASSERT_TRUE(plainKey) << why.toStdString();

  const QString type = QStringLiteral("56514E31"), another = QStringLiteral("4B4B4B4B");
  const QString byLabel(64, 'a'), byPrint(64, 'b'), withdrawn(64, 'c'), untrusted(64, 'd'),
      unsigned_(64, 'e'), changed(64, 'f'), otherType(64, '1');
  struct Case {
    const char* name;
    QString sha256, typeCode;
    qint64 size;
    QString mark;      // with the keys trusted
    QString markThen;  // with none: as before signatures
  } cases[] = {
      {"signed with a labelled key", byLabel, type, 4096, Msg(MsgSignedByMark).arg("qa-line"),
       Msg(MsgReleasedYesMark)},
      {"signed with a key without a label", byPrint, type, 4096,
       Msg(MsgSignedByMark).arg(plainKey->Shown()), Msg(MsgReleasedYesMark)},
      {"the image signed, the run of another type", byLabel, another, 4096, Msg(MsgReleasedNoMark),
       Msg(MsgReleasedNoMark)},
      {"the image signed, the run's image of another size", byLabel, type, 4097,
       Msg(MsgReleasedNoMark), Msg(MsgReleasedYesMark)},
      {"withdrawn with a trusted key", withdrawn, type, 4096, Msg(MsgReleaseWithdrawnMark),
       Msg(MsgReleasedYesMark)},
      {"signed with a key not trusted", untrusted, type, 4096, Msg(MsgReleasedNoMark),
       Msg(MsgReleasedYesMark)},
      {"released unsigned", unsigned_, type, 4096, Msg(MsgReleasedNoMark), Msg(MsgReleasedYesMark)},
      {"its signature changed", changed, type, 4096, Msg(MsgReleasedNoMark),
       Msg(MsgReleasedYesMark)},
      {"signed for another type only", otherType, type, 4096, Msg(MsgReleasedNoMark),
       Msg(MsgReleasedNoMark)},
      {"no image", QString(), QString(), 0, QString(), QString()},
  };
  std::vector<TRunRecord> records;
  for (const Case& c : cases) {
    TRunRecord r = Record(int(records.size()));
    r.imageSha256 = c.sha256;
    r.typeCode = c.typeCode;
    r.imageSize = c.size;
    records.push_back(r);
  }
  Write(records);
  {
    TLocalJournal local(path_);
    TReleaseBook book(local);
    const auto sign = [&](const QString& sha256, const QString& code, const QString& key,
                          bool spoil) {
      TStatement statement;
      statement.sha256 = sha256;
      statement.size = 4096;
      statement.typeCode = code;
      statement.time = QStringLiteral("2026-02-01T08:00:00.000Z");
      QString why;
      const auto sig = SignStatement(statement, key, &why);
      ASSERT_TRUE(sig) << why.toStdString();
      TReleasedImage image = Release(sha256, code);
      image.statement = QString::fromUtf8(sig->statement);
      if (spoil) image.statement.replace("size 4096", "size 4095");
      image.signature = QString::fromLatin1(sig->signature);
      bool already = false;
      ASSERT_TRUE(book.Release(image, &already)) << book.Error().toStdString();
    };
    sign(byLabel, type, labelled, false);
    sign(byPrint, type, plain, false);
    sign(withdrawn, type, labelled, false);
    sign(untrusted, type, foreign, false);
    sign(changed, type, labelled, true);
    sign(otherType, another, labelled, false);
    bool already = false;
    ASSERT_TRUE(book.Release(Release(unsigned_, type), &already)) << book.Error().toStdString();
    TStatement withdrawal;
    withdrawal.kind = TStatementKind::Withdrawal;
    withdrawal.sha256 = withdrawn;
    withdrawal.time = QStringLiteral("2026-02-02T08:00:00.000Z");
    const auto sig = SignStatement(withdrawal, labelled, &why);
    ASSERT_TRUE(sig) << why.toStdString();
    ASSERT_TRUE(book.AddWithdrawal(withdrawn, QString::fromUtf8(sig->statement),
                                   QString::fromLatin1(sig->signature), "qa", withdrawal.time))
        << book.Error().toStdString();
  }
  TJournalWindow& window = Open();
  const QAbstractItemModel* model = window.table->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Reading() && model->rowCount() > 0; }, Long));
  std::map<QString, QString> marks = Marks(model);
  ASSERT_EQ(marks.size(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(marks.at(records[i].id), cases[i].mark);
  }
  // The mark follows the catalogue's language.
  SetMsg(MsgSignedByMark, QStringLiteral("podpisany: %1"));
  window.ApplyTexts();
  EXPECT_EQ(Marks(model).at(records[0].id), "podpisany: qa-line");

  // No key trusted any more: the marks of before signatures.
  const auto labelledKey = ReadPublicKey(labelled + ".pub", &why);
  ASSERT_TRUE(labelledKey) << why.toStdString();
  ASSERT_EQ(DistrustKey(plainKey->fingerprint, &why), 1);
  ASSERT_EQ(DistrustKey(labelledKey->fingerprint, &why), 1);
  // A local journal's first page is read at once, on the window's thread.
  window.Refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Reading(); }, Long));
  marks = Marks(model);
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(marks.at(records[i].id), cases[i].markThen);
  }
}

// Keys typed one after another are read once, when typing pauses, and not
// on the window's thread.
TEST_F(JournalPaging, TypingIsReadOnceItPauses) {
  const auto records = Records(3 * JournalPageRows);
  Write(records);
  const auto showing = [&](const QString& text) {
    int count = 0;
    for (const TRunRecord& r : records)
      count += r.imagePath.contains(text) || r.target.contains(text);
    return std::min(count, JournalPageRows);
  };
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  const int asked = window.PagesAsked();
  window.filterEdit->setFocus();
  QTest::keyClicks(window.filterEdit, "image-4");
  // Nothing was read while the keys came.
  EXPECT_EQ(model->rowCount(), JournalPageRows);
  EXPECT_EQ(window.PagesAsked(), asked);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.PagesAsked() > asked && !window.Reading(); }, Long));
  EXPECT_EQ(window.PagesAsked(), asked + 1);
  const QStringList images = Column(model, TJournalPageModel::ImageColumn);
  EXPECT_EQ(images.size(), showing("image-4"));
  for (const QString& image : images) EXPECT_EQ(image, "/fw/image-4.bin");

  // Typing on while a read is under way: the read's answer is dropped, the
  // table ends with what was typed last.
  QTest::keyClick(window.filterEdit, Qt::Key_Backspace);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.PagesAsked() == asked + 2; }, Long));
  QTest::keyClicks(window.filterEdit, "2");
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.PagesAsked() == asked + 3 && !window.Reading(); }, Long));
  EXPECT_EQ(model->rowCount(), showing("image-2"));
  for (const QString& image : Column(model, TJournalPageModel::ImageColumn))
    EXPECT_EQ(image, "/fw/image-2.bin");
}

// The filter finds a unit by (part of) its serial and a work order's runs:
// a whole serial or order lists its runs alone, a part is looked for in
// every column as a target or an image is. The table shows each run's
// serial in a column of its own, every other column where it was.
TEST_F(JournalPaging, FilterFindsSerialsAndOrdersAndShowsTheSerial) {
  auto records = Records(3 * JournalPageRows);
  for (size_t i = 0; i < records.size(); ++i) {
    if (i % 3 != 0) records[i].unitSerial = QStringLiteral("7734-%1").arg(i, 4, 10, QChar('0'));
    if (i % 2 == 0) records[i].workOrder = QStringLiteral("WO-%1").arg(i % 4);
  }
  records[5].imagePath = QStringLiteral("/fw/WO-2-notes.bin");
  Write(records);
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Reading() && model->rowCount() > 0; }, Long));
  EXPECT_EQ(model->headerData(TJournalPageModel::SerialColumn, Qt::Horizontal).toString(),
            Msg(MsgJournalSerialColumn));
  EXPECT_EQ(model->headerData(TJournalPageModel::ImageColumn, Qt::Horizontal).toString(),
            Msg(MsgJournalColumnFirst + 5));
  EXPECT_EQ(model->headerData(TJournalPageModel::ReleasedColumn, Qt::Horizontal).toString(),
            Msg(MsgReleasedColumn));
  struct {
    QString text;
    std::vector<size_t> records;  // newest first
  } const cases[] = {
      {"7734-0581", {581}}, {"7734-058", {589, 587, 586, 584, 583, 581, 580}},
      {"WO-3", {}},         {"WO-2", {}},
      {"WO-2-notes", {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    std::vector<size_t> expected = c.records;
    if (expected.empty())
      for (size_t i = records.size(); i-- > 0;)
        if (records[i].workOrder == c.text) expected.push_back(i);
    const int asked = window.PagesAsked();
    window.filterEdit->clear();
    window.filterEdit->setFocus();
    QTest::keyClicks(window.filterEdit, c.text);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.PagesAsked() > asked && !window.Reading(); }, Long));
    ASSERT_TRUE(FetchAll(window));
    QStringList ids, serials, images;
    for (size_t i : expected) {
      ids << records[i].id;
      serials << records[i].unitSerial;
      images << records[i].imagePath;
    }
    // Records sharing a start are listed by id: compare as sets of rows.
    QStringList shownIds = Column(model, TJournalPageModel::IdColumn);
    ASSERT_EQ(shownIds.size(), ids.size());
    for (int row = 0; row < shownIds.size(); ++row) {
      const int at = ids.indexOf(shownIds[row]);
      ASSERT_GE(at, 0);
      EXPECT_EQ(model->data(model->index(row, TJournalPageModel::SerialColumn)).toString(),
                serials[at]);
      EXPECT_EQ(model->data(model->index(row, TJournalPageModel::ImageColumn)).toString(),
                images[at]);
    }
  }
}

// The export holds every row of the filter, pages not yet shown too, with the
// same bytes as a whole read of the journal gives.
TEST_F(JournalPaging, ExportWritesEveryRowAsTheJournalHasThem) {
  const auto records = Records(JournalPageRows + 40);
  Write(records);
  TJournalWindow& window = Open();
  struct Case {
    QString text;
    int choice;
  } cases[] = {{"", 0}, {"", 1}, {"calc", 0}, {"no such run", 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.choice));
    window.filterEdit->setText(c.text);
    window.outcomeChoice->setCurrentIndex(c.choice);
    TJournalFilter filter;
    filter.text = c.text;
    filter.failedOnly = c.choice == 1;
    TLocalJournal journal(path_);
    const auto all = journal.Select(filter);
    ASSERT_TRUE(all.has_value());
    QString expected = CsvHeader(false);
    for (const TRunRecord& r : *all) expected += CsvRecord(r, false);
    const QString out = dir_.filePath(QStringLiteral("out-%1.csv").arg(n++));
    window.chooseExportFile = [&] { return std::optional<QString>(out); };
    window.exportButton->click();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), expected.toUtf8());
  }
  EXPECT_TRUE(boxes_.shown.empty());
}

// A cancelled export leaves no file, not even part of one, and no box.
TEST_F(JournalPaging, CancelledExportLeavesNoFile) {
  Write(Records(20000));
  TJournalWindow& window = Open();
  const QString out = dir_.filePath(QStringLiteral("cancelled.csv"));
  bool cancelled = false;
  // As soon as the export's loop runs, its progress dialog's button cancels it.
  QTimer::singleShot(0, &window, [&] {
    if (auto* progress = window.findChild<QProgressDialog*>())
      if (auto* cancel = progress->findChild<QPushButton*>()) {
        EXPECT_EQ(cancel->text(), Msg(MsgJournalCancel));
        cancel->click();
        cancelled = true;
      }
  });
  EXPECT_FALSE(window.ExportCsv(out));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(QFile::exists(out));
  EXPECT_TRUE(QDir(dir_.path()).entryList({"cancelled*"}, QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(boxes_.shown.empty());
  // The window exports again afterwards.
  EXPECT_TRUE(window.ExportCsv(out));
  EXPECT_TRUE(QFile::exists(out));
}

// The shared journal: the window reads the server's runs of two stations;
// the URL is checked as typed and kept without a password; a server that has
// gone gives the local journal with a note.
class SharedJournalWindow : public TPostgresSuite<SharedJournalWindow, JournalPaging> {
 protected:
  void SetUp() override {
    TPostgresSuite::SetUp();
    if (HasFatalFailure()) return;
    qputenv("PGPASSFILE", server->PasswordFile().toLocal8Bit());
    db_ = FreshDatabase();
    ASSERT_FALSE(db_.isEmpty()) << "cannot make a database on the server";
  }
  // A database of the test's own on the suite's server: the runs one test
  // wrote are not in the next one's table (run in one process, the charts'
  // test found the 300 runs of the test before it beside its own 80).
  static QString FreshDatabase() {
    static int made = 0;
    const QString db = QStringLiteral("window_%1").arg(++made);
    bool ok = false;
    {
      QSqlDatabase owner = SqlConnections::Add("QPSQL", "window-owner");
      owner.setHostName(server->Host());
      owner.setPort(server->Port());
      owner.setUserName("vardel");
      owner.setDatabaseName("postgres");
      ok = owner.open() && QSqlQuery(owner).exec("CREATE DATABASE " + db);
      owner.close();
    }
    SqlConnections::Remove("window-owner");
    return ok ? db : QString();
  }
  // The URL of the test's database.
  QString Url() const { return server->Url(db_); }
  // Points the window at `url` through its dialog, as a user does.
  static void Choose(TJournalWindow& window, const QString& url) {
    window.sharedButton->click();
    auto* dialog = window.findChild<TSharedJournalDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->urlEdit->setText(url);
    ASSERT_TRUE(dialog->useButton->isEnabled()) << dialog->checkLabel->text().toStdString();
    dialog->useButton->click();
  }
  static QStringList Stations(const QAbstractItemModel* model) {
    QStringList stations = Column(model, TJournalPageModel::StationColumn);
    stations.removeDuplicates();
    stations.sort();
    return stations;
  }

  QString db_;
};

TEST_F(SharedJournalWindow, ReadsBothStationsAndFallsBackWhenTheServerGoes) {
  QString error;
  const auto url = ParseJournalUrl(Url(), &error);
  ASSERT_TRUE(url.has_value());
  {
    TSharedJournal shared(*url);
    ASSERT_TRUE(shared.Insert(Records(150, "line-a"))) << shared.Error().toStdString();
    ASSERT_TRUE(shared.Insert(Records(150, "line-b"))) << shared.Error().toStdString();
  }
  const auto local = Records(3, "this-desk");
  Write(local);
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  EXPECT_EQ(Stations(model), QStringList({"this-desk"}));
  EXPECT_EQ(window.journalLabel->text(), Msg(MsgJournalInUse).arg(path_));

  // Checked as typed: a password is refused and nothing can be chosen.
  window.sharedButton->click();
  auto* dialog = window.findChild<TSharedJournalDialog*>();
  ASSERT_NE(dialog, nullptr);
  const QString withPassword = QString(Url()).replace("vardel@", "vardel:journal-secret@");
  for (const QString& bad :
       {withPassword, QString("mysql://vardel@127.0.0.1/x"), Url() + "?password=x"}) {
    dialog->urlEdit->setText(bad);
    EXPECT_FALSE(dialog->useButton->isEnabled()) << bad.toStdString();
    EXPECT_TRUE(dialog->checkLabel->isVisible());
    QString why;
    ParseJournalUrl(bad, &why);
    EXPECT_EQ(dialog->checkLabel->text(), Msg(MsgJournalUrlRefused).arg(why));
  }
  dialog->cancelButton->click();
  EXPECT_FALSE(WindowJournalUrl().has_value());

  Choose(window, Url());
  EXPECT_EQ(window.journalLabel->text(), Msg(MsgJournalInUse).arg(url->Text()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Reading() && model->rowCount() > 0; }, Long));
  ASSERT_TRUE(FetchAll(window));
  EXPECT_EQ(model->rowCount(), 300);
  EXPECT_EQ(Stations(model), QStringList({"line-a", "line-b"}));
  EXPECT_FALSE(window.noteLabel->isVisible());
  EXPECT_TRUE(LogOf(window, 0).startsWith("log of run ")) << LogOf(window, 0).toStdString();
  // Kept for this user, as checked (no password); a new window reads it again.
  ASSERT_TRUE(WindowJournalUrl().has_value());
  EXPECT_EQ(WindowJournalUrl()->Text(), url->Text());
  window_.reset();
  TJournalWindow& again = Open();
  model = again.table->model();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !again.Reading() && model->rowCount() > 0; }, Long));
  EXPECT_EQ(Stations(model), QStringList({"line-a", "line-b"}));

  // The server gone: the local journal, said so; the window's thread only asked.
  ASSERT_TRUE(server->Stop());
  again.Refresh();
  EXPECT_TRUE(again.Reading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !again.Reading(); }, Long));
  EXPECT_TRUE(again.noteLabel->isVisible());
  EXPECT_TRUE(again.noteLabel->text().startsWith(Msg(MsgJournalSharedAway).section("%1", 0, 0)))
      << again.noteLabel->text().toStdString();
  EXPECT_EQ(Stations(model), QStringList({"this-desk"}));
  EXPECT_EQ(LogOf(again, 0), Newest(local)[0].log);
  ASSERT_TRUE(server->Start());
  // Back to the local journal by choice: no note.
  again.sharedButton->click();
  auto* back = again.findChild<TSharedJournalDialog*>();
  ASSERT_NE(back, nullptr);
  back->localButton->click();
  EXPECT_FALSE(again.noteLabel->isVisible());
  EXPECT_EQ(again.journalLabel->text(), Msg(MsgJournalInUse).arg(path_));
  EXPECT_FALSE(WindowJournalUrl().has_value());
  EXPECT_EQ(Stations(model), QStringList({"this-desk"}));
}

// The charts and the release marks come from the journal the table reads:
// the shared one's figures and releases while it answers, the local one's
// again when it is gone.
TEST_F(SharedJournalWindow, ChartsAndReleaseMarksComeFromTheJournalInUse) {
  QString error;
  const auto url = ParseJournalUrl(Url(), &error);
  ASSERT_TRUE(url.has_value());
  const QString image(64, 'e'), type = QStringLiteral("56514E31");
  const auto marked = [&](std::vector<TRunRecord> records) {
    for (TRunRecord& r : records) {
      r.imageSha256 = image;
      r.typeCode = type;
    }
    return records;
  };
  {
    TSharedJournal shared(*url);
    ASSERT_TRUE(shared.Insert(marked(Records(40, "line-a")))) << shared.Error().toStdString();
    ASSERT_TRUE(shared.Insert(marked(Records(40, "line-b")))) << shared.Error().toStdString();
    // Released on the line, not on this desk.
    TReleaseBook book(shared);
    bool already = false;
    ASSERT_TRUE(book.Release(Release(image, type), &already)) << book.Error().toStdString();
  }
  Write(marked(Records(4, "this-desk")));
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  const auto failedBy9 = [&] {
    auto* series = [&]() -> QBarSeries* {
      for (QAbstractSeries* s : window.charts->codesView->chart()->series())
        if (auto* bars = qobject_cast<QBarSeries*>(s)) return bars;
      return nullptr;
    }();
    const int at = int(window.charts->Codes().indexOf(9));
    return series && at >= 0 && !series->barSets().isEmpty() ? int(series->barSets()[0]->at(at))
                                                             : -1;
  };
  const auto settled = [&] { return !window.Reading() && !window.ChartsReading(); };
  // Every fourth run failed with 9: one of the desk's four, ten of each line's forty.
  ASSERT_TRUE(QTest::qWaitFor(settled, Long));
  EXPECT_EQ(failedBy9(), 1);
  for (const auto& [id, mark] : Marks(model))
    EXPECT_EQ(mark, Msg(MsgReleasedNoMark)) << id.toStdString();

  Choose(window, Url());
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && model->rowCount() == 80; }, Long));
  EXPECT_EQ(failedBy9(), 20);
  for (const auto& [id, mark] : Marks(model))
    EXPECT_EQ(mark, Msg(MsgReleasedYesMark)) << id.toStdString();

  ASSERT_TRUE(server->Stop());
  window.Refresh();
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && model->rowCount() == 4; }, Long));
  EXPECT_TRUE(window.noteLabel->isVisible());
  EXPECT_EQ(failedBy9(), 1);
  for (const auto& [id, mark] : Marks(model))
    EXPECT_EQ(mark, Msg(MsgReleasedNoMark)) << id.toStdString();
  ASSERT_TRUE(server->Start());
}

// A server that does not answer: "Reading..." while it is waited for, then
// the local journal with the note; the window's thread never waits for it.
TEST_F(SharedJournalWindow, AServerThatDoesNotAnswerShowsReadingThenTheNote) {
  Write(Records(3, "this-desk"));
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  const qint64 pid = server->Pid();
  ASSERT_TRUE(SignalChild(pid, SIGSTOP));
  Choose(window, Url());
  const bool busy = QTest::qWaitFor([&] { return window.busyLabel->isVisible(); }, Long);
  const bool ended = QTest::qWaitFor([&] { return !window.Reading(); }, Long);
  SignalChild(pid, SIGCONT);
  EXPECT_TRUE(busy);
  ASSERT_TRUE(ended);
  EXPECT_EQ(window.busyLabel->text(), Msg(MsgJournalReading));
  EXPECT_FALSE(window.busyLabel->isVisible());
  EXPECT_TRUE(window.noteLabel->isVisible());
  EXPECT_EQ(Stations(model), QStringList({"this-desk"}));
}

// Nobody listens at the address (a closed port of 127.0.0.1): the note, and
// the local table as it was.
TEST_F(JournalPaging, AClosedPortKeepsTheLocalTableWithTheNote) {
  const auto records = Records(12, "this-desk");
  Write(records);
  const TClosedPort closed;
  const int port = closed.Port();
  ASSERT_GT(port, 0);
  TJournalWindow& window = Open();
  QAbstractItemModel* model = window.table->model();
  const QStringList before = Column(model, TJournalPageModel::IdColumn);
  window.sharedButton->click();
  auto* dialog = window.findChild<TSharedJournalDialog*>();
  ASSERT_NE(dialog, nullptr);
  dialog->urlEdit->setText(QStringLiteral("postgresql://vardel@127.0.0.1:%1/postgres").arg(port));
  dialog->useButton->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Reading(); }, Long));
  EXPECT_TRUE(window.noteLabel->isVisible());
  EXPECT_TRUE(window.noteLabel->text().contains(QString::number(port)))
      << window.noteLabel->text().toStdString();
  EXPECT_EQ(Column(model, TJournalPageModel::IdColumn), before);
  EXPECT_EQ(before, Ids(Newest(records)));
}
