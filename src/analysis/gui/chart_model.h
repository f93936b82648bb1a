// The analysis charts as data: titles, axes with their scales, series with their points. Both
// ways of drawing a chart take it from here, so that they show the same thing: Qt Charts
// (analysis_charts.cpp) where Qt has it, and QPainter (chart_painter.h) where it does not (the
// Windows build).
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

#include "analysis/analyzer.h"

namespace kordel::analysis::gui {

// The trunk load chart shows at most this many trunks, the busiest.
inline constexpr std::size_t kChartTrunks = 12;

// A value axis from `min` to `max`, labelled (as whole numbers) at min, min + step, ..., max.
struct ChartAxis {
  QString title;
  double min = 0;
  double max = 1;
  double step = 1;
};

struct ChartSeries {
  enum class Kind { kBars, kLine };
  Kind kind = Kind::kLine;
  QString name;            // in the legend, and what the tests look a series up by
  bool rightAxis = false;  // measured on the right axis (else the left one)
  // Bars: x is the category's index, y the bar's height. Line: the points, in order; over
  // categories, x is the category's index (the middle of its place).
  QList<QPointF> points;
};

struct ChartModel {
  QString title;
  // The horizontal axis: categories (one bar each), or the value axis x.
  bool overCategories = false;
  QStringList categories;
  bool uprightLabels = false;  // category labels stand upright (many, or longer than a number)
  ChartAxis x;
  ChartAxis left;
  std::optional<ChartAxis> right;
  std::vector<ChartSeries> series;
};

// A value axis from 0 to at least `top` with whole-number labels a whole step apart (1, 2, 5,
// 10, 20, 50, ...), at most six steps, and a little room above the highest value: its labels
// never repeat ("0 0 1 1" of steps of a half), also on an empty chart (0 and 1).
ChartAxis countAxis(double highest, const QString& title, double top = 0);

ChartModel hourChartModel(const AnalysisResult& result);
ChartModel dayChartModel(const AnalysisResult& result);
ChartModel trunkLoadChartModel(const AnalysisResult& result);

}  // namespace kordel::analysis::gui
