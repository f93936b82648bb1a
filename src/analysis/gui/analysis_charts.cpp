/*
 * Builds the analysis window's three charts from the chart models that chart_data computes from an
 * AnalysisResult, and draws them onto a printed page. With Qt Charts, toQChart turns a ChartModel
 * into a QChart: a bar or line series for each model series, a bottom axis of categories or
 * values, a left value axis and an optional right one. Without Qt Charts, a PainterChart takes the
 * model as it is. newChart picks between the two at build time, so the three make functions work
 * the same in either build. printChart takes over the chart in both builds and lays it out at the
 * fixed printed size before scaling it into the target rectangle.
 */
#include "analysis/gui/analysis_charts.h"

#include <QCoreApplication>
#include <QPainter>
#include <cmath>
#include <memory>

#include "analysis/chart_data.h"
#include "app/gui/qt_text.h"

#if KORDEL_QT_CHARTS
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#endif

namespace kordel::analysis::gui {

namespace {

#if KORDEL_QT_CHARTS
// With dynamic ticks, the ticks start at min and repeat every step. Otherwise the tick count comes
// from the range: for min 0, max 24 and step 2, lround(12) + 1 gives 13 ticks. Labels are shown
// without decimals.
QValueAxis* valueAxis(const ChartAxis& model, bool dynamicTicks) {
  auto* axis = new QValueAxis;
  axis->setTitleText(model.title);
  axis->setLabelFormat(QStringLiteral("%.0f"));
  axis->setRange(model.min, model.max);
  if (dynamicTicks) {
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(model.min);
    axis->setTickInterval(model.step);
  } else {
    axis->setTickCount(static_cast<int>(std::lround((model.max - model.min) / model.step)) + 1);
  }
  return axis;
}

// The description drawn by Qt Charts: bars over categories with the value axes beside them, or
// lines over a value axis.
QChart* toQChart(const ChartModel& model) {
  auto* chart = new QChart;
  chart->setTitle(model.title);
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  // Kept so that each series can be attached to its axes once every axis exists; a series can only
  // be attached after both it and the axis are in the chart.
  std::vector<std::pair<QAbstractSeries*, bool>> series;  // and whether on the right axis
  for (const ChartSeries& s : model.series) {
    if (s.kind == ChartSeries::Kind::kBars) {
      auto* set = new QBarSet(s.name);
      for (const QPointF& p : s.points) set->append(p.y());
      auto* bars = new QBarSeries;
      bars->append(set);
      chart->addSeries(bars);
      series.emplace_back(bars, s.rightAxis);
    } else {
      auto* line = new QLineSeries;
      line->setName(s.name);
      line->append(s.points);
      chart->addSeries(line);
      series.emplace_back(line, s.rightAxis);
    }
  }
  // The bottom axis is either the model's categories, with labels turned upright when asked, or a
  // value axis with a fixed tick count.
  QAbstractAxis* x = nullptr;
  if (model.overCategories) {
    auto* categories = new QBarCategoryAxis;
    categories->append(model.categories);
    if (model.uprightLabels) categories->setLabelsAngle(-90);
    x = categories;
  } else {
    x = valueAxis(model.x, false);
  }
  chart->addAxis(x, Qt::AlignBottom);
  QValueAxis* left = valueAxis(model.left, true);
  chart->addAxis(left, Qt::AlignLeft);
  QValueAxis* right = nullptr;
  if (model.right) {
    right = valueAxis(*model.right, true);
    chart->addAxis(right, Qt::AlignRight);
  }
  // A series meant for the right axis goes on the left one when the model has no right axis.
  for (auto [s, onRight] : series) {
    s->attachAxis(x);
    s->attachAxis(onRight && right != nullptr ? right : left);
  }
  return chart;
}
#endif

Chart* newChart(const ChartModel& model) {
#if KORDEL_QT_CHARTS
  return toQChart(model);
#else
  return new PainterChart(model);
#endif
}

}  // namespace

Chart* makeHourChart(const AnalysisResult& result) { return newChart(hourChartModel(result)); }

Chart* makeDayChart(const AnalysisResult& result) { return newChart(dayChartModel(result)); }

Chart* makeTrunkLoadChart(const AnalysisResult& result) {
  return newChart(trunkLoadChartModel(result));
}

QString dayChartTabText(const AnalysisResult& result) {
  const char* const texts[] = {"По дням", "По неделям", "По месяцам", "По годам"};
  // The integer value of the period step indexes the texts, so the step's order must stay day,
  // week, month, year.
  return kordel::gui::u(texts[static_cast<int>(periodSeries(result.byDay).step)]);
}

void printChart(Chart* chart, QPainter& painter, const QRectF& target) {
#if KORDEL_QT_CHARTS
  // The view lays the chart out at a screen size; the page gets it scaled, as vectors.
  QChartView view(chart);  // owns the chart
  // Keeps the view off screen while show() still makes it lay the chart out at the printed size.
  view.setAttribute(Qt::WA_DontShowOnScreen);
  view.setRenderHint(QPainter::Antialiasing);
  view.resize(kPrintedChartWidth, kPrintedChartHeight);
  view.show();
  // Delivers the events that resize and show posted, so the scene is laid out before it is
  // rendered.
  QCoreApplication::sendPostedEvents();
  view.render(&painter, target, view.viewport()->rect());
#else
  // The chart is deleted when this function returns, as it is in the Qt Charts branch where the
  // view owns it.
  const std::unique_ptr<PainterChart> owned(chart);
  owned->print(painter, QSizeF(kPrintedChartWidth, kPrintedChartHeight), target);
#endif
}

}  // namespace kordel::analysis::gui
