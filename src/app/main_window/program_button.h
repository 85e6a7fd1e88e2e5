#pragma once
// The big program button: a flat button whose picture sits below its caption.
// During a run it shows how far the run is: a figure over its picture and a
// few lines under it. The same text is then its tooltip and the description a
// screen reader gives; the hint comes back when the run ends.

#include <QStringList>
#include <QToolButton>

struct TButtonProgress {
  QString overPicture;       // "42 %"; empty before the blocks
  QStringList underPicture;  // the stage, or the amount sent and the rate
  QString Text() const;      // all of it, one part a line
};

class TProgramButton : public QToolButton {
  Q_OBJECT
 public:
  using QToolButton::QToolButton;

  void ShowProgress(const TButtonProgress& progress);
  void ClearProgress();
  bool ShowsProgress() const { return showsProgress_; }
  const TButtonProgress& Progress() const { return progress_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void SetHintTexts(const QString& text);
  void PaintOverPicture(QPainter& painter, const QRect& picture);
  void PaintUnderPicture(QPainter& painter, const QRect& picture);

  bool showsProgress_ = false;
  TButtonProgress progress_;
  QString hint_;              // the tooltip to give back at the end
  bool settingHint_ = false;  // the tooltip changes because of us
};
