// The analysis charts drawn with QPainter, for a Qt without Qt Charts (the Windows build: Qt
// Charts has no source this project can build it from). It draws a chart_model.h description
// as Qt Charts does: the title above, the legend below, bars over categories with the calls on
// the left axis and the minutes on the right, or lines over a value axis.
//
// Texts have sizes in pixels of the layout, so that a chart laid out at one size (the window's,
// or the printed report's 1000 x 500) and scaled onto a page keeps its proportions. A category
// label that would run into its neighbour is left out (every second, third, ... label stays),
// so that no text is cut or drawn over another; layout() says where each text goes.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <cstddef>
#include <vector>

#include "analysis/gui/chart_model.h"

namespace kordel::analysis::gui {

class PainterChart {
 public:
  explicit PainterChart(ChartModel model);

  const ChartModel& model() const { return model_; }
  QString title() const { return model_.title; }

  struct Text {
    QString text;
    QRectF box;  // the room it takes in the chart (upright: already turned)
    int flags = 0;
    bool upright = false;  // turned a quarter to the left, read from the bottom up
    bool bold = false;
  };
  struct Layout {
    QRectF plot;  // the axes' rectangle
    std::vector<Text> texts;
    std::vector<QRectF> legendMarks;  // one per series, in the series' colour
  };
  // Where everything goes when the chart is drawn at `size`.
  Layout layout(const QSizeF& size) const;
  // Draws the chart into the rectangle (0, 0) - `size` of the painter.
  void draw(QPainter& painter, const QSizeF& size) const;
  // Lays the chart out at `size` and draws it scaled into `target`.
  void print(QPainter& painter, const QSizeF& size, const QRectF& target) const;

  // Where a value of the chart goes on the plot of a layout: x of a category's middle or of a
  // value of the x axis; y of a value of the left or right axis.
  double xOf(const QRectF& plot, double x) const;
  double yOf(const QRectF& plot, double y, bool rightAxis) const;

  static QColor seriesColor(std::size_t index);

 private:
  ChartModel model_;
};

class PainterChartView : public QWidget {
  Q_OBJECT

 public:
  // Shows `chart`, which the view owns from now on (nullptr: an empty view).
  explicit PainterChartView(PainterChart* chart, QWidget* parent = nullptr);
  ~PainterChartView() override;
  PainterChartView(const PainterChartView&) = delete;
  PainterChartView& operator=(const PainterChartView&) = delete;

  PainterChart* chart() const { return chart_; }
  // Shows `chart`, taken over; the view lets go of the one it showed, which the caller deletes
  // (as QChartView::setChart).
  void setChart(PainterChart* chart);
  void setRenderHint(QPainter::RenderHint hint, bool on = true);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PainterChart* chart_ = nullptr;
  QPainter::RenderHints hints_;
};

}  // namespace kordel::analysis::gui
