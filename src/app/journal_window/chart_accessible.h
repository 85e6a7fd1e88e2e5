#pragma once
// Qt Charts shows a chart to assistive tools as one picture: a screen
// reader's user could neither read a bar's figure nor pick the runs behind
// it. Here a chart view whose parent widget tells its bars (IChartBars) gets
// an accessible object whose children are those bars, each a button named as
// its tip reads, whose press action is a click on the bar.

#include <QRect>
#include <QString>
#include <QtGlobal>

class QChartView;

class IChartBars {
 public:
  virtual ~IChartBars() = default;
  // The bars of one of the parent's chart views, in reading order.
  virtual int BarCount(const QChartView* view) const = 0;
  virtual QString BarText(const QChartView* view, int bar) const = 0;
  // Where the bar is drawn, in the view's coordinates.
  virtual QRect BarRect(const QChartView* view, int bar) const = 0;
  virtual void PressBar(const QChartView* view, int bar) = 0;
  // Changes whenever the bars are made again: the bars' objects of an
  // earlier chart are dropped then.
  virtual quint64 BarsGeneration() const = 0;
};

// Installs the accessible objects' factory, once for the application.
void InstallChartAccessibility();
