#include "analysis/gui/analysis_charts.h"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

#include "analysis/calendar.h"
#include "analysis/chart_data.h"
#include "app/gui/qt_text.h"

namespace kordel::analysis::gui {

namespace {

using kordel::gui::u;

// A value axis from 0 to at least `top` with whole-number labels a whole step apart (1, 2, 5,
// 10, 20, 50, ...), at most six steps, and a little room above the highest value: its labels
// never repeat ("0 0 1 1" of steps of a half), also on an empty chart (0 and 1).
QValueAxis* countAxis(double highest, const QString& title, double top = 0) {
  top = std::max({top, highest * 1.05, 1.0});
  double step = 1;
  for (double scale = 1; top / step > 6; scale *= 10) {
    for (double nice : {1.0, 2.0, 5.0, 10.0}) {
      step = nice * scale;
      if (top / step <= 6) break;
    }
  }
  auto* axis = new QValueAxis;
  axis->setTitleText(title);
  axis->setLabelFormat(QStringLiteral("%.0f"));
  axis->setRange(0, std::ceil(top / step) * step);
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0);
  axis->setTickInterval(step);
  return axis;
}

QChart* newChart(const QString& title) {
  auto* chart = new QChart;
  chart->setTitle(title);
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->setMargins(QMargins(4, 4, 4, 4));
  return chart;
}

// Calls as bars and minutes as a line over categories.
QChart* callsAndMinutes(const QString& title, const QStringList& categories,
                        const std::vector<SeriesPoint>& points) {
  QChart* chart = newChart(title);
  auto* calls = new QBarSet(u("Звонки"));
  auto* minutes = new QLineSeries;
  minutes->setName(u("Минуты"));
  double mostCalls = 0, mostMinutes = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double n = static_cast<double>(points[i].calls);
    const double m = static_cast<double>(points[i].seconds) / 60.0;
    calls->append(n);
    minutes->append(static_cast<double>(i), m);
    mostCalls = std::max(mostCalls, n);
    mostMinutes = std::max(mostMinutes, m);
  }
  auto* bars = new QBarSeries;
  bars->append(calls);
  chart->addSeries(bars);
  chart->addSeries(minutes);

  auto* x = new QBarCategoryAxis;
  x->append(categories);
  // Labels longer than a number stand upright when many, so that each keeps to its bar.
  qsizetype longest = 0;
  for (const QString& c : categories) longest = std::max(longest, c.size());
  if (categories.size() > (longest > 2 ? 12 : 24)) x->setLabelsAngle(-90);
  chart->addAxis(x, Qt::AlignBottom);
  QValueAxis* left = countAxis(mostCalls, u("Звонки"));
  chart->addAxis(left, Qt::AlignLeft);
  QValueAxis* right = countAxis(mostMinutes, u("Минуты"));
  chart->addAxis(right, Qt::AlignRight);
  bars->attachAxis(x);
  bars->attachAxis(left);
  minutes->attachAxis(x);
  minutes->attachAxis(right);
  return chart;
}

}  // namespace

QChart* makeHourChart(const AnalysisResult& result) {
  QStringList hours;
  for (int h = 0; h < 24; ++h) hours << QString::number(h);
  std::vector<SeriesPoint> points = result.byHour;
  points.resize(24);  // a result always has 24; an empty one (nothing analysed yet) none
  return callsAndMinutes(u("Звонки и минуты по часам суток"), hours, points);
}

QChart* makeDayChart(const AnalysisResult& result) {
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

QString dayChartTabText(const AnalysisResult& result) {
  const char* const texts[] = {"По дням", "По неделям", "По месяцам", "По годам"};
  return u(texts[static_cast<int>(periodSeries(result.byDay).step)]);
}

QChart* makeTrunkLoadChart(const AnalysisResult& result) {
  const std::vector<TrunkProfile> profiles = trunkProfiles(result.trunkLoad, kChartTrunks);
  QString title = u("Наибольшее число одновременных звонков на СЛ по получасам суток");
  if (result.trunkLoad.size() > profiles.size()) {
    title += u(" (%1 СЛ с наибольшей нагрузкой из %2)")
                 .arg(profiles.size())
                 .arg(result.trunkLoad.size());
  }
  QChart* chart = newChart(title);
  std::uint32_t highest = 0;
  std::vector<QLineSeries*> lines;
  for (const TrunkProfile& profile : profiles) {
    auto* line = new QLineSeries;
    line->setName(u("СЛ ") + kordel::gui::fromCp1251(profile.trunk));
    // Steps: the value holds for the whole half hour.
    for (int i = 0; i < kHalfHoursPerDay; ++i) {
      const double v = profile.halfHours[static_cast<std::size_t>(i)];
      line->append(i / 2.0, v);
      line->append((i + 1) / 2.0, v);
    }
    highest = std::max(highest, profile.peak);
    chart->addSeries(line);
    lines.push_back(line);
  }
  auto* x = new QValueAxis;
  x->setTitleText(u("Час суток"));
  x->setRange(0, 24);
  x->setTickCount(13);
  x->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(x, Qt::AlignBottom);
  // Calls at one time; the title of the chart says the rest. A line stands below the top.
  QValueAxis* y = countAxis(highest, u("Звонков"), highest + 1.0);
  chart->addAxis(y, Qt::AlignLeft);
  for (QLineSeries* line : lines) {
    line->attachAxis(x);
    line->attachAxis(y);
  }
  return chart;
}

}  // namespace kordel::analysis::gui
