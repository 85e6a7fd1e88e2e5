/*
 * Loads the journal's runs into a table with one SQL query and writes the rows shown to a CSV
 * file. The constructor, the filter field and the outcome choice all lead to Refresh, which turns
 * the filter into a SELECT and gives the result to the model. That result also carries id and log
 * in hidden columns: the log view reads its text from there, and ExportCsv takes the ids from
 * there before it fetches the records from journal_. The query runs on journal_'s connection, so
 * journal_ must outlive it.
 */
#include "app/journal_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/platform_services.h"
#include "journal/local_journal.h"
#include "lang/ulngstrings.h"

namespace {

// The columns shown, then the two kept for the log and the export.
const char* const ShownColumns[] = {"started", "station", "target", "outcome", "code", "image_path"};
// Must equal the number of names in ShownColumns: the SELECT lists the array, but the hidden
// columns are found from this count, id at 6 and log at 7.
constexpr int ShownCount = 6;
constexpr int IdColumn = ShownCount;
constexpr int LogColumn = ShownCount + 1;

}  // namespace

TJournalWindow::TJournalWindow(const QString& journalPath, IMessageBoxPresenter& boxes,
                               QWidget* parent)
    : QDialog(parent), journal_(std::make_unique<TLocalJournal>(journalPath)), boxes_(boxes) {
  setObjectName(QStringLiteral("JournalWindow"));
  setWindowFlags(Qt::Window);
  resize(760, 420);
  filterLabel_ = new QLabel(this);
  filterLabel_->setTextFormat(Qt::PlainText);
  filterEdit = new QLineEdit(this);
  outcomeChoice = new QComboBox(this);
  // Two blank entries for ApplyTexts to name, added before the signals are connected, so that they
  // do not start a Refresh while model_ is still unset.
  outcomeChoice->addItems({QString(), QString()});
  exportButton = new QPushButton(this);
  releasedOnlyBox = new QCheckBox(this);
  releasedOnlyBox->setObjectName(QStringLiteral("ReleasedOnly"));
  table = new QTableView(this);
  model_ = new QSqlQueryModel(this);
  table->setModel(model_);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);

  auto* bar = new QHBoxLayout;
  bar->addWidget(filterLabel_);
  bar->addWidget(filterEdit, 1);
  bar->addWidget(outcomeChoice);
  bar->addWidget(exportButton);
  bar->addWidget(releasedOnlyBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(table, 1);

  chooseExportFile = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(this, Msg(MsgJournalExport), QStringLiteral("journal.csv"),
                                                      Msg(MsgJournalCsvFilter));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  connect(filterEdit, &QLineEdit::textChanged, this, [this] { Refresh(); });
  connect(outcomeChoice, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { Refresh(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { ExportClicked(); });
  connect(table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { ShowLog(index.row()); });
  // Sets the labels even if the journal cannot be opened and Refresh returns early. Column
  // headings need the query's columns first, so Refresh calls ApplyTexts again at its end.
  ApplyTexts();
  Refresh();
}

// The model is deleted as a child by the QObject base, after the member journal_ has gone, so its
// query has to be released here.
TJournalWindow::~TJournalWindow() {
  // The model's query goes before its connection.
  model_->clear();
}

void TJournalWindow::ApplyTexts() {
  setWindowTitle(Msg(MsgJournalTitle));
  filterLabel_->setText(Msg(MsgJournalFilter));
  outcomeChoice->setItemText(0, Msg(MsgJournalAll));
  outcomeChoice->setItemText(1, Msg(MsgJournalFailedOnly));
  exportButton->setText(Msg(MsgJournalExport));
  releasedOnlyBox->setText(Msg(MsgReleasedOnlyBox));
  for (int c = 0; c < ShownCount; ++c)
    model_->setHeaderData(c, Qt::Horizontal, Msg(MsgJournalColumnFirst + c));
}

TJournalFilter TJournalWindow::Filter() const {
  TJournalFilter filter;
  filter.text = filterEdit->text().trimmed();
  filter.failedOnly = outcomeChoice->currentIndex() == 1;
  return filter;
}

// Bound values only: the filter's text never becomes part of the statement.
void TJournalWindow::Refresh() {
  if (!journal_->OpenForWriting()) return;
  const TJournalFilter filter = Filter();
  QStringList columns;
  for (const char* name : ShownColumns) columns << QString::fromLatin1(name);
  QString sql = QStringLiteral("SELECT %1, id, log FROM runs").arg(columns.join(QStringLiteral(", ")));
  QStringList where;
  // One text is sought in two columns, hence two placeholders and two bound values below. instr
  // looks for the plain text, so % and _ are ordinary characters.
  if (!filter.text.isEmpty()) where << QStringLiteral("(instr(target, ?) > 0 OR instr(image_path, ?) > 0)");
  // Each outcome other than 'succeeded' counts as failed here; a row whose outcome is NULL matches
  // neither way and drops out.
  if (filter.failedOnly) where << QStringLiteral("outcome <> 'succeeded'");
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  sql += QStringLiteral(" ORDER BY started DESC, id DESC");
  QSqlQuery query(journal_->Database());
  query.prepare(sql);
  if (!filter.text.isEmpty()) {
    query.addBindValue(filter.text);
    query.addBindValue(filter.text);
  }
  query.exec();
  // The model may read a long result in batches. Fetching the rest at once makes rowCount cover
  // the whole result, which ExportCsv relies on when it collects the ids.
  model_->setQuery(std::move(query));
  while (model_->canFetchMore()) model_->fetchMore();
  table->setColumnHidden(IdColumn, true);
  table->setColumnHidden(LogColumn, true);
  ApplyTexts();
}

QString TJournalWindow::LogOfRow(int row) const {
  return model_->data(model_->index(row, LogColumn)).toString();
}

void TJournalWindow::ShowLog(int row) {
  auto* box = new QDialog(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("JournalLog"));
  box->setWindowTitle(Msg(MsgJournalLogTitle) + QStringLiteral(" \u2013 ") +
                      model_->data(model_->index(row, 2)).toString());
  auto* text = new QPlainTextEdit(LogOfRow(row), box);
  text->setReadOnly(true);
  text->setFont(QFont(QStringLiteral("Liberation Mono")));
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(text);
  box->resize(560, 420);
  box->show();
}

// The journal is read again, and the ids from the table then decide what is written: a run
// recorded since the last Refresh is left out. Without rows the file holds just the header.
bool TJournalWindow::ExportCsv(const QString& path) {
  QStringList ids;
  for (int row = 0; row < model_->rowCount(); ++row)
    ids << model_->data(model_->index(row, IdColumn)).toString();
  TJournalFilter filter = Filter();
  const auto records = journal_->Select(filter);
  QString text = CsvHeader(false);
  if (records)
    for (const TRunRecord& record : *records)
      if (ids.contains(record.id)) text += CsvRecord(record, false);
  // QSaveFile writes to a temporary file and replaces the target at commit, so a failed export
  // leaves an earlier file of that name as it was.
  QSaveFile file(path);
  if (!records || !file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
    const QString why = records ? file.errorString() : journal_->Error();
    boxes_.Show(QMessageBox::Warning, MessageBoxCaption(), Msg(MsgJournalExportFailed).arg(path, why));
    return false;
  }
  return true;
}

void TJournalWindow::ExportClicked() {
  if (const auto path = chooseExportFile()) ExportCsv(*path);
}
