// A firmware file handed to the window from outside: named on the command
// line, or dropped on the window. Either is taken exactly as a file chosen
// with the browse button.

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "app/main_window/error_report.h"
#include "app/main_window/f_root.h"
#include "app/shared/call_queue.h"
#include "app/shared/platform_services.h"

namespace {

// The first local file among the dragged items; empty when there is none.
QString DraggedFile(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) return url.toLocalFile();
  return {};
}

// Sits in front of the window and of every field that takes drops: a file
// manager offers a dragged file as text as well, and an edit field would
// otherwise take its path as typed text.
class TFileDropFilter : public QObject {
 public:
  explicit TFileDropFilter(TFRoot* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drag = static_cast<QDropEvent*>(event);
    const QString file = DraggedFile(drag->mimeData());
    if (file.isEmpty()) return false;
    drag->acceptProposedAction();
    // The file is opened once the drop is over: its message boxes must not
    // keep the program that the file was dragged from waiting.
    if (type == QEvent::Drop)
      later_.Post(Guarded(window_->MessageBoxes(), [w = window_, file] { w->OpenFile(file); }));
    return true;
  }

 private:
  TFRoot* window_;
  TCallQueue later_;  // goes with the window, and what waits in it
};

}  // namespace

void TFRoot::AcceptDroppedFiles() {
  setAcceptDrops(true);
  auto* filter = new TFileDropFilter(this);
  installEventFilter(filter);
  for (QWidget* child : findChildren<QWidget*>())
    if (child->acceptDrops()) child->installEventFilter(filter);
}

void TFRoot::OpenFile(const QString& path) {
  // The file dialog hands over full paths; a relative one counts from the
  // current folder.
  const bool reportUnknown = !Keyboard().LeftCtrlAndAltHeld();
  ESciezka->setText(QFileInfo(path).absoluteFilePath());
  LoadFirmwareImage(reportUnknown);
}

void TFRoot::OpenStartFile() {
  if (!services_.startFile.isEmpty()) OpenFile(services_.startFile);
}
