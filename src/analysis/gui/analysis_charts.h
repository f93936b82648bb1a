// Analysis window: the charts of a result, drawn with Qt Charts, or with QPainter where Qt has
// no Qt Charts (the Windows build, KORDEL_QT_CHARTS=0). Both draw chart_model.h's description.
//
// - By hour of the day: calls as bars (left axis), minutes as a line (right axis).
// - By day of the period: the same for every day from the first to the last with calls; a
//   longer period by week, month or year (chart_data.h, periodSeries), as the title says.
// - Trunk load: for each trunk (at most kChartTrunks, the busiest), the greatest number of calls
//   at one time in each half hour of the day over the days counted, as steps: more lines are
//   needed where a trunk stands at its number of lines.
//
// The series carry names the tests and the legend read: "Звонки", "Минуты", and the trunk's
// number for each trunk.
#pragma once

#include <QRectF>
#include <QString>

#include "analysis/analyzer.h"
#include "analysis/gui/chart_model.h"

#if KORDEL_QT_CHARTS
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#else
#include "analysis/gui/chart_painter.h"
#endif

class QPainter;

namespace kordel::analysis::gui {

#if KORDEL_QT_CHARTS
using Chart = QChart;
using ChartView = QChartView;
#else
using Chart = PainterChart;
using ChartView = PainterChartView;
#endif

// The size at which the printed report lays a chart out before it draws it onto the page,
// scaled to the page's width: wide enough for a date label under each bar (kMaxPeriodBars).
inline constexpr int kPrintedChartWidth = 1000;
inline constexpr int kPrintedChartHeight = 500;

// New charts (the caller owns them; a ChartView takes them over).
Chart* makeHourChart(const AnalysisResult& result);
Chart* makeDayChart(const AnalysisResult& result);
Chart* makeTrunkLoadChart(const AnalysisResult& result);
// The name of the day chart's tab: "По дням", or "По неделям", "По месяцам", "По годам".
QString dayChartTabText(const AnalysisResult& result);

// Draws `chart` (taken over and deleted) laid out at kPrintedChartWidth x kPrintedChartHeight
// and scaled into `target`, as vectors (the printed report's pages).
void printChart(Chart* chart, QPainter& painter, const QRectF& target);

}  // namespace kordel::analysis::gui
