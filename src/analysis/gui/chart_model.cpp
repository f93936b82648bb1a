/*
 * Builds chart models from an AnalysisResult: calls and minutes by hour of day, calls and minutes
 * by day, week, month or year, and the highest number of simultaneous calls on the busiest trunks
 * per half hour. The first two charts share callsAndMinutes, which draws calls as bars and minutes
 * as a line, each point at the index of its category. countAxis gives every chart's count axes a
 * round top and step. The models are plain data; drawing them is left to the chart code.
 */
#include "analysis/gui/chart_model.h"

#include <algorithm>
#include <cmath>

#include "analysis/calendar.h"
#include "analysis/chart_data.h"
#include "app/gui/qt_text.h"

namespace kordel::analysis::gui {

namespace {

using kordel::gui::u;

// Calls as bars (left axis) and minutes as a line (right axis) over categories.
ChartModel callsAndMinutes(const QString& title, const QStringList& categories,
                           const std::vector<SeriesPoint>& points) {
  ChartModel chart;
  chart.title = title;
  ChartSeries calls{ChartSeries::Kind::kBars, u("Звонки"), false, {}};
  ChartSeries minutes{ChartSeries::Kind::kLine, u("Минуты"), true, {}};
  double mostCalls = 0, mostMinutes = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double n = static_cast<double>(points[i].calls);
    // Point i sits at x = i, so it lines up with categories[i]; minutes come from whole seconds
    // divided by 60.
    const double m = static_cast<double>(points[i].seconds) / 60.0;
    calls.points.append(QPointF(static_cast<double>(i), n));
    minutes.points.append(QPointF(static_cast<double>(i), m));
    mostCalls = std::max(mostCalls, n);
    mostMinutes = std::max(mostMinutes, m);
  }
  chart.series.push_back(std::move(calls));
  chart.series.push_back(std::move(minutes));
  chart.overCategories = true;
  chart.categories = categories;
  // Labels longer than a number stand upright when many, so that each keeps to its bar.
  qsizetype longest = 0;
  for (const QString& c : categories) longest = std::max(longest, c.size());
  // Hour labels ("0" to "23", at most 2 letters) lie flat up to 24 of them, so a day's 24 stay
  // flat. Longer labels such as "dd.mm" stand upright once there are more than 12.
  chart.uprightLabels = categories.size() > (longest > 2 ? 12 : 24);
  chart.left = countAxis(mostCalls, u("Звонки"));
  chart.right = countAxis(mostMinutes, u("Минуты"));
  return chart;
}

}  // namespace

ChartAxis countAxis(double highest, const QString& title, double top) {
  // Adding 5% keeps the highest value below the top. The floor of 1 gives an empty series a usable
  // axis.
  top = std::max({top, highest * 1.05, 1.0});
  double step = 1;
  // The step is the first of 1, 2, 5 or 10 times a power of ten that leaves at most six steps. For
  // example, highest 37 gives top 38.85. Steps 1, 2 and 5 leave more than six, and step 10 leaves
  // 3.9, so the axis runs from 0 to 40 by 10.
  for (double scale = 1; top / step > 6; scale *= 10) {
    for (double nice : {1.0, 2.0, 5.0, 10.0}) {
      step = nice * scale;
      if (top / step <= 6) break;
    }
  }
  return ChartAxis{title, 0, std::ceil(top / step) * step, step};
}

ChartModel hourChartModel(const AnalysisResult& result) {
  QStringList hours;
  for (int h = 0; h < 24; ++h) hours << QString::number(h);
  std::vector<SeriesPoint> points = result.byHour;
  points.resize(24);  // a result always has 24; an empty one (nothing analysed yet) none
  return callsAndMinutes(u("Звонки и минуты по часам суток"), hours, points);
}

ChartModel dayChartModel(const AnalysisResult& result) {
  const PeriodSeries series = periodSeries(result.byDay);
  const std::vector<SeriesPoint>& points = series.points;
  // The axis drops a repeated category, so a span over a new year names the years.
  const bool years =
      !points.empty() && civilTime(points.front().key).year != civilTime(points.back().key).year;
  auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
  QStringList labels;
  for (const SeriesPoint& p : points) {
    const CivilTime t = civilTime(p.key);
    switch (series.step) {
      case PeriodStep::kDay:
      case PeriodStep::kWeek:
        labels << two(t.day) + QLatin1Char('.') + two(t.month) +
                      (years ? QLatin1Char('.') + two(t.year % 100) : QString());
        break;
      case PeriodStep::kMonth:
        labels << two(t.month) + QLatin1Char('.') + QString::number(t.year);
        break;
      case PeriodStep::kYear:
        labels << QString::number(t.year);
        break;
    }
  }
  const char* const titles[] = {"Звонки и минуты по дням",
                                "Звонки и минуты по неделям (с понедельника)",
                                "Звонки и минуты по месяцам", "Звонки и минуты по годам"};
  return callsAndMinutes(u(titles[static_cast<int>(series.step)]), labels, points);
}

ChartModel trunkLoadChartModel(const AnalysisResult& result) {
  const std::vector<TrunkProfile> profiles = trunkProfiles(result.trunkLoad, kChartTrunks);
  ChartModel chart;
  chart.title = u("Наибольшее число одновременных звонков на СЛ по получасам суток");
  // Only when trunkProfiles kept fewer trunks than the result holds does the title say how many
  // are shown out of how many.
  if (result.trunkLoad.size() > profiles.size()) {
    chart.title += u(" (%1 СЛ с наибольшей нагрузкой из %2)")
                       .arg(profiles.size())
                       .arg(result.trunkLoad.size());
  }
  std::uint32_t highest = 0;
  for (const TrunkProfile& profile : profiles) {
    ChartSeries line{ChartSeries::Kind::kLine, u("СЛ ") + kordel::gui::fromCp1251(profile.trunk),
                     false, {}};
    // Steps: the value holds for the whole half hour.
    for (int i = 0; i < kHalfHoursPerDay; ++i) {
      const double v = profile.halfHours[static_cast<std::size_t>(i)];
      // Half hour i spans i/2 to (i+1)/2 hours, so i = 3 covers 1.5 to 2.0.
      line.points.append(QPointF(i / 2.0, v));
      line.points.append(QPointF((i + 1) / 2.0, v));
    }
    highest = std::max(highest, profile.peak);
    chart.series.push_back(std::move(line));
  }
  // The x axis is in hours, so the 48 half hours fill 0 to 24, with a tick every 2 hours.
  chart.x = ChartAxis{u("Час суток"), 0, 24, 2};
  // Calls at one time; the title of the chart says the rest. A line stands below the top.
  chart.left = countAxis(highest, u("Звонков"), highest + 1.0);
  return chart;
}

}  // namespace kordel::analysis::gui
