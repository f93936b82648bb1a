// Analysis window: the charts of a result, drawn with Qt Charts.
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

#include <QtCharts/QChart>
#include <cstddef>

#include "analysis/analyzer.h"

namespace kordel::analysis::gui {

inline constexpr std::size_t kChartTrunks = 12;
// The size at which the printed report lays a chart out before it draws it onto the page,
// scaled to the page's width: wide enough for a date label under each bar (kMaxPeriodBars).
inline constexpr int kPrintedChartWidth = 1000;
inline constexpr int kPrintedChartHeight = 500;

// New charts (the caller owns them; a QChartView takes them over).
QChart* makeHourChart(const AnalysisResult& result);
QChart* makeDayChart(const AnalysisResult& result);
QChart* makeTrunkLoadChart(const AnalysisResult& result);
// The name of the day chart's tab: "По дням", or "По неделям", "По месяцам", "По годам".
QString dayChartTabText(const AnalysisResult& result);

}  // namespace kordel::analysis::gui
