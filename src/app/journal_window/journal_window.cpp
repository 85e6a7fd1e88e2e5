#include "app/journal_window/journal_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>

#include "app/journal_window/journal_page_model.h"
#include "app/journal_window/shared_journal_dialog.h"
#include "app/shared/platform_services.h"
#include "journal/run_record.h"
#include "lang/ulngstrings.h"

namespace {

// A read that answers within this needs no busy sign.
constexpr int BusyAfterMs = 200;

// The table draws (and sizes its columns by) each cell's shown text, not the
// record's own value that the filter and the export take.
class TShownTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant shown = index.data(TJournalPageModel::ShownRole);
    if (shown.isValid()) option->text = shown.toString();
  }
};

}  // namespace

TJournalWindow::TJournalWindow(const QString& journalPath, IMessageBoxPresenter& boxes,
                               QWidget* parent)
    : QDialog(parent), source_{journalPath, WindowJournalInForce()}, boxes_(boxes) {
  setObjectName(QStringLiteral("JournalWindow"));
  setWindowFlags(Qt::Window);
  resize(900, 700);
  filterLabel_ = new QLabel(this);
  filterLabel_->setTextFormat(Qt::PlainText);
  filterEdit = new QLineEdit(this);
  outcomeChoice = new QComboBox(this);
  outcomeChoice->addItems({QString(), QString()});
  outcomeChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  exportButton = new QPushButton(this);
  sharedButton = new QPushButton(this);
  journalLabel = new QLabel(this);
  journalLabel->setTextFormat(Qt::PlainText);
  journalLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  busyLabel = new QLabel(this);
  busyLabel->setTextFormat(Qt::PlainText);
  busyLabel->hide();
  noteLabel = new QLabel(this);
  noteLabel->setTextFormat(Qt::PlainText);
  noteLabel->setWordWrap(true);
  noteLabel->setObjectName(QStringLiteral("JournalNote"));
  noteLabel->hide();
  releasedOnlyBox = new QCheckBox(this);
  releasedOnlyBox->setObjectName(QStringLiteral("ReleasedOnly"));
  table = new QTableView(this);
  model_ = new TJournalPageModel(this);
  table->setModel(model_);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->setItemDelegate(new TShownTextDelegate(table));
  // Every column as wide as its widest text shown, so a time or a target is
  // never cut; the image's path takes the room left (its whole path in the
  // cell's tip).
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->horizontalHeader()->setSectionResizeMode(TJournalPageModel::ImageColumn,
                                                  QHeaderView::Stretch);
  table->setColumnHidden(TJournalPageModel::IdColumn, true);

  auto* bar = new QHBoxLayout;
  bar->addWidget(filterLabel_);
  bar->addWidget(filterEdit, 1);
  // The bar clicked filters too: its mark says which, and a click on it
  // removes that filter (the typed text stays).
  pickMark = new QPushButton(this);
  pickMark->setObjectName(QStringLiteral("ChartFilterMark"));
  pickMark->setFlat(true);
  pickMark->hide();
  bar->addWidget(pickMark);
  bar->addWidget(outcomeChoice);
  bar->addWidget(exportButton);
  auto* source = new QHBoxLayout;
  source->addWidget(journalLabel, 1);
  source->addWidget(busyLabel);
  source->addWidget(sharedButton);
  bar->addWidget(releasedOnlyBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addLayout(source);
  layout->addWidget(noteLabel);
  // The charts above the table, over the same filter; a bar clicked picks
  // the runs the table shows.
  charts = new TJournalCharts(this);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(charts);
  split->addWidget(table);
  layout->addWidget(split, 1);
  // A pick changes the rows, not the charts (its bar is still being clicked).
  connect(charts, &TJournalCharts::Picked, this, [this] {
    UpdatePickMark();
    RefreshRows();
  });
  connect(charts, &TJournalCharts::SpanChanged, this, [this] {
    UpdatePickMark();
    Refresh();
  });
  connect(pickMark, &QPushButton::clicked, charts, &TJournalCharts::ClearPick);

  windowReader_ = std::make_unique<TJournalReader>(TJournalSource{journalPath, std::nullopt});
  worker_ = std::make_unique<TJournalReadWorker>();
  worker_->SetSource(source_);
  connect(worker_.get(), &TJournalReadWorker::PageRead, this, &TJournalWindow::PageRead);
  connect(worker_.get(), &TJournalReadWorker::LogRead, this, &TJournalWindow::LogRead);
  // The charts read on a thread of their own: a summary of a large shared
  // journal takes seconds, and the table's pages do not wait for it.
  chartsWorker_ = std::make_unique<TJournalReadWorker>();
  chartsWorker_->SetSource(source_);
  connect(chartsWorker_.get(), &TJournalReadWorker::SummaryRead, this,
          &TJournalWindow::SummaryRead);
  connect(model_, &TJournalPageModel::NextPageWanted, this, &TJournalWindow::NextPageWanted);
  pause_.setSingleShot(true);
  pause_.setInterval(JournalFilterPauseMs);
  connect(&pause_, &QTimer::timeout, this, [this] {
    AskFirstPage();
    RefreshCharts();
  });
  busyDelay_.setSingleShot(true);
  busyDelay_.setInterval(BusyAfterMs);
  connect(&busyDelay_, &QTimer::timeout, this, [this] { UpdateBusy(); });

  chooseExportFile = [this]() -> std::optional<QString> {
    const QString path = QFileDialog::getSaveFileName(
        this, Msg(MsgJournalExport), QStringLiteral("journal.csv"), Msg(MsgJournalCsvFilter));
    if (path.isEmpty()) return std::nullopt;
    return path;
  };
  connect(filterEdit, &QLineEdit::textChanged, this, [this] { FilterTyped(); });
  connect(outcomeChoice, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this] { Refresh(); });
  connect(exportButton, &QPushButton::clicked, this, [this] { ExportClicked(); });
  connect(sharedButton, &QPushButton::clicked, this, [this] { SharedClicked(); });
  connect(table, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { ShowLog(index.row()); });
  ApplyTexts();
  Refresh();
}

// The reader's thread ends first: no page comes to a window that has gone.
TJournalWindow::~TJournalWindow() {
  worker_.reset();
  chartsWorker_.reset();
}

void TJournalWindow::ApplyTexts() {
  setWindowTitle(Msg(MsgJournalTitle));
  filterLabel_->setText(Msg(MsgJournalFilter));
  outcomeChoice->setItemText(0, Msg(MsgJournalAll));
  outcomeChoice->setItemText(1, Msg(MsgJournalFailedOnly));
  exportButton->setText(Msg(MsgJournalExport));
  charts->ApplyTexts();
  sharedButton->setText(Msg(MsgJournalSharedButton));
  busyLabel->setText(Msg(MsgJournalReading));
  // The URL's text is made from its parts, and it never has a password.
  journalLabel->setText(
      Msg(MsgJournalInUse).arg(source_.shared ? source_.shared->Text() : source_.localPath));
  // Each field's header at its column; the release mark's between them.
  QStringList headers(TJournalPageModel::IdColumn);
  for (int field : WindowFields())
    headers[FieldInfo(field).windowColumn] = Msg(FieldInfo(field).windowHeader);
  headers[TJournalPageModel::ReleasedColumn] = Msg(MsgReleasedColumn);
  model_->SetHeaders(headers);
  releasedOnlyBox->setText(Msg(MsgReleasedOnlyBox));
  UpdatePickMark();
}

void TJournalWindow::UpdatePickMark() {
  const TJournalPick& pick = charts->Pick();
  pickMark->setVisible(!pick.Empty());
  pickMark->setText(Msg(MsgChartPickMark).arg(pick.label));
  pickMark->setToolTip(Msg(MsgChartPickMarkTip));
  pickMark->setAccessibleDescription(Msg(MsgChartPickMarkTip));
}

TJournalFilter TJournalWindow::Filter() const {
  TJournalFilter filter;
  filter.text = filterEdit->text().trimmed();
  filter.failedOnly = outcomeChoice->currentIndex() == 1;
  filter.since = charts->SpanSince();
  const TJournalPick& pick = charts->Pick();
  // Stamps in the records' form compare as text; a bar's start may lie
  // before the span's.
  filter.since = std::max(filter.since, pick.since);
  filter.until = pick.until;
  filter.outcomes = pick.outcomes;
  filter.code = pick.code;
  return filter;
}

// Typed: read when typing pauses. Set by the program (a whole text at once):
// read now, so that it sees the rows it asked for.
void TJournalWindow::FilterTyped() {
  if (filterEdit->isModified())
    pause_.start();
  else
    Refresh();
}

void TJournalWindow::Refresh() {
  RefreshRows();
  RefreshCharts();
}

void TJournalWindow::RefreshCharts() {
  TJournalFilter filter = Filter();
  filter.since = charts->SpanSince();
  filter.until.clear();
  filter.outcomes.clear();
  filter.code.reset();
  chartsWorker_->RequestSummary(++chartTicket_, charts->SummaryFilter(filter), charts->TimeBy());
}

void TJournalWindow::SummaryRead(const TJournalSummary& summary) {
  if (summary.ticket != chartTicket_) return;  // an earlier filter's, overtaken
  chartShown_ = summary.ticket;
  charts->Show(summary);
}

void TJournalWindow::RefreshRows() {
  pause_.stop();
  if (source_.shared) return AskFirstPage();
  shown_ = Filter();
  const quint64 generation = model_->Begin();
  worker_->SetLatest(generation);
  TJournalPage page = windowReader_->ReadPage(shown_);
  page.generation = generation;
  PageRead(page);
}

void TJournalWindow::AskFirstPage() {
  shown_ = Filter();
  const quint64 generation = model_->Begin();
  worker_->SetLatest(generation);
  worker_->RequestPage(generation, false, shown_);
  ++pagesAsked_;
  busyDelay_.start();
}

void TJournalWindow::NextPageWanted(quint64 generation, const QString& afterStarted,
                                    const QString& afterId) {
  TJournalFilter filter = shown_;
  filter.afterStarted = afterStarted;
  filter.afterId = afterId;
  worker_->RequestPage(generation, true, filter);
  ++pagesAsked_;
  busyDelay_.start();
}

void TJournalWindow::PageRead(const TJournalPage& page) {
  if (!model_->Take(page)) return;  // an earlier query's, overtaken
  if (!page.append) {
    // Its further pages and its export take the text as the first page did.
    shown_.textWhole = page.textWhole;
    const QString note = source_.shared && !page.fallback.isEmpty()
                             ? Msg(MsgJournalSharedAway).arg(page.fallback)
                             : QString();
    noteLabel->setText(note);
    noteLabel->setVisible(!note.isEmpty());
  }
  UpdateBusy();
}

bool TJournalWindow::Reading() const { return model_->Waiting(); }

void TJournalWindow::UpdateBusy() {
  const bool reading = model_->Waiting();
  busyLabel->setVisible(reading && !busyDelay_.isActive());
}

void TJournalWindow::UseJournal(const std::optional<TJournalUrl>& url) {
  source_.shared = url;
  QString error;
  // Only the URL's checked text is kept: it carries no password.
  if (!StoreWindowJournalUrl(url ? url->Text() : QString(), &error))
    boxes_.Show(QMessageBox::Warning, MessageBoxCaption(), error);
  worker_->SetSource(source_);
  chartsWorker_->SetSource(source_);
  ApplyTexts();
  noteLabel->hide();
  Refresh();
}

void TJournalWindow::SharedClicked() {
  auto* dialog =
      new TSharedJournalDialog(source_.shared ? source_.shared->Text() : QString(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] { UseJournal(dialog->Choice()); });
  dialog->open();
}

void TJournalWindow::LogOfRow(int row, std::function<void(const QString& log)> answer) const {
  if (row < 0 || row >= model_->rowCount()) return answer(QString());
  const TJournalRow& shown = model_->Row(row);
  if (model_->FromShared()) return worker_->RequestLog(shown.id, true, std::move(answer));
  answer(windowReader_->ReadLog(shown.id, false));
}

// The log is read by the reader's thread and shown when it comes.
void TJournalWindow::ShowLog(int row) {
  if (row < 0 || row >= model_->rowCount()) return;
  logTitle_ = model_->Row(row).target;
  worker_->RequestLog(++logTicket_, model_->Row(row).id, model_->FromShared());
}

void TJournalWindow::LogRead(quint64 ticket, const QString&, const QString& log) {
  if (ticket != logTicket_) return;
  auto* box = new QDialog(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("JournalLog"));
  box->setWindowTitle(Msg(MsgJournalLogTitle) + QStringLiteral(" \u2013 ") + logTitle_);
  auto* text = new QPlainTextEdit(log, box);
  text->setReadOnly(true);
  text->setFont(QFont(QStringLiteral("Liberation Mono")));
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(text);
  box->resize(560, 420);
  box->show();
}

// The rows go through a QSaveFile: the file appears whole when the export
// ends, and a cancelled or failed export leaves none behind. The window's
// thread runs a loop of its own meanwhile, so it stays live and the caller
// gets the export's result.
bool TJournalWindow::ExportCsv(const QString& path) {
  if (exporting_) return false;
  exporting_ = true;
  const TJournalFilter filter = shown_;
  const bool shared = model_->FromShared();
  QSaveFile file(path);
  QString why;
  bool written = false;
  std::atomic<bool> cancel{false};
  if (file.open(QIODevice::WriteOnly)) {
    QProgressDialog progress(this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setCancelButtonText(Msg(MsgJournalCancel));
    progress.setLabelText(Msg(MsgJournalExporting).arg(QString()));
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setRange(0, 0);
    connect(&progress, &QProgressDialog::canceled, this, [&cancel] { cancel = true; });
    QEventLoop loop;
    // The export's thread reports through a queue of calls that run here.
    TCallQueue reports;
    const TJournalSource source = source_;
    std::thread worker([&, source] {
      TJournalReader reader(source);
      written = reader.WriteCsv(
          filter, shared, file, cancel,
          [&](qint64 done, qint64 total) {
            reports.Post([&progress, done, total] {
              // The bar counts in thousands past what an int holds.
              const int scale = total > 1000000000 ? 1000 : 1;
              if (progress.maximum() != int(total / scale)) {
                progress.setLabelText(Msg(MsgJournalExporting).arg(total));
                progress.setMaximum(int(total / scale));
              }
              progress.setValue(int(done / scale));
            });
          },
          &why);
      reports.Post([&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    progress.hide();
  } else {
    why = file.errorString();
  }
  exporting_ = false;
  if (cancel) {
    file.cancelWriting();
    return false;
  }
  if (!written || !file.commit()) {
    if (why.isEmpty()) why = file.errorString();
    boxes_.Show(QMessageBox::Warning, MessageBoxCaption(),
                Msg(MsgJournalExportFailed).arg(path, why));
    return false;
  }
  return true;
}

void TJournalWindow::ExportClicked() {
  if (const auto path = chooseExportFile()) ExportCsv(*path);
}
