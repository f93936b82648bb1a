/*
 * Turns an analysis result into chart points. everyDay fills the quiet days between the days that
 * have calls. periodSeries picks the finest of day, week or month steps whose bar count fits,
 * falls back to years, and sums the days into those bars. The local helpers stepStart and nextStep
 * walk the step boundaries for both the count and the bars, so the two passes agree. trunkProfiles
 * keeps the trunks with the highest peaks and folds each one's half-hour slots of the whole period
 * onto the 48 half hours of one day, keeping the maximum.
 */
#include "analysis/chart_data.h"

#include <algorithm>
#include <numeric>

#include "analysis/calendar.h"

namespace kordel::analysis {

std::vector<SeriesPoint> everyDay(const std::vector<SeriesPoint>& byDay, std::size_t maxDays) {
  if (byDay.empty()) return {};
  const std::int64_t first = byDay.front().key;
  const std::int64_t last = byDay.back().key;
  // For example, keys at the midnights of days 10 and 12 give (2 * 86400) / 86400 + 1 = 3 days,
  // the middle one being a point of zero.
  const std::int64_t days = (last - first) / kSecondsPerDay + 1;
  // A span longer than maxDays returns byDay unchanged, so the output never holds more than
  // maxDays points made up here.
  if (days <= 0 || static_cast<std::uint64_t>(days) > maxDays) return byDay;
  std::vector<SeriesPoint> out(static_cast<std::size_t>(days));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].key = first + static_cast<std::int64_t>(i) * kSecondsPerDay;
  }
  for (const SeriesPoint& p : byDay) {
    // Keys are midnights, so the division is exact and each point lands on its own day, replacing
    // the zero point there.
    out[static_cast<std::size_t>((p.key - first) / kSecondsPerDay)] = p;
  }
  return out;
}

namespace {

// The midnight of the first day of the step that holds `day` (a midnight).
WallTime stepStart(PeriodStep step, WallTime day) {
  const std::int64_t days = floorDiv(day, kSecondsPerDay);
  switch (step) {
    case PeriodStep::kDay:
      break;
    case PeriodStep::kWeek: {
      // 1 January 1970 was a Thursday: day 0 is the fourth of its week.
      const std::int64_t fromMonday = days + 3 - floorDiv(days + 3, 7) * 7;
      return (days - fromMonday) * kSecondsPerDay;
    }
    case PeriodStep::kMonth: {
      const CivilTime t = civilTime(day);
      return wallTime(t.year, t.month, 1, 0, 0, 0);
    }
    case PeriodStep::kYear:
      return wallTime(civilTime(day).year, 1, 1, 0, 0, 0);
  }
  // kDay leaves the switch and lands here: the day's own midnight.
  return days * kSecondsPerDay;
}

// The midnight of the first day of the step after the one that starts at `start`.
WallTime nextStep(PeriodStep step, WallTime start) {
  switch (step) {
    case PeriodStep::kDay:
      break;
    case PeriodStep::kWeek:
      return start + 7 * kSecondsPerDay;
    case PeriodStep::kMonth: {
      const CivilTime t = civilTime(start);
      // December rolls over to January of the next year.
      return t.month == 12 ? wallTime(t.year + 1, 1, 1, 0, 0, 0)
                           : wallTime(t.year, t.month + 1, 1, 0, 0, 0);
    }
    case PeriodStep::kYear:
      return wallTime(civilTime(start).year + 1, 1, 1, 0, 0, 0);
  }
  return start + kSecondsPerDay;
}

}  // namespace

PeriodSeries periodSeries(const std::vector<SeriesPoint>& byDay, std::size_t maxBars) {
  PeriodSeries out;
  if (byDay.empty()) return out;
  const WallTime first = byDay.front().key, last = byDay.back().key;
  for (PeriodStep step : {PeriodStep::kDay, PeriodStep::kWeek, PeriodStep::kMonth}) {
    std::size_t bars = 0;
    // The count stops once it passes maxBars, so trying days over a span of years ends early.
    for (WallTime at = stepStart(step, first); at <= last && bars <= maxBars;
         at = nextStep(step, at)) {
      ++bars;
    }
    out.step = step;
    if (bars <= maxBars) break;
    // If months also give too many bars, the loop ends with kYear, which is used however many bars
    // it gives.
    out.step = PeriodStep::kYear;
  }
  for (WallTime at = stepStart(out.step, first); at <= last; at = nextStep(out.step, at)) {
    out.points.push_back(SeriesPoint{at, 0, 0, 0});
  }
  std::size_t i = 0;
  for (const SeriesPoint& p : byDay) {
    while (i + 1 < out.points.size() && out.points[i + 1].key <= p.key) ++i;
    SeriesPoint& bar = out.points[i];
    bar.calls += p.calls;
    bar.seconds += p.seconds;
    bar.cost += p.cost;
  }
  return out;
}

std::vector<TrunkProfile> trunkProfiles(const std::vector<TrunkLoad>& loads,
                                        std::size_t maxTrunks) {
  std::vector<std::size_t> order(loads.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (order.size() > maxTrunks) {
    // The sort is stable, so of equal peaks the earlier trunk stays. The later sort of the kept
    // indices restores the order of loads.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return loads[a].peak > loads[b].peak; });
    order.resize(maxTrunks);
    std::sort(order.begin(), order.end());
  }
  std::vector<TrunkProfile> out;
  out.reserve(order.size());
  for (std::size_t i : order) {
    const TrunkLoad& load = loads[i];
    TrunkProfile profile;
    profile.trunk = load.trunk;
    profile.peak = load.peak;
    for (const LoadSlot& slot : load.halfHours) {
      // Gives the second of the day, floored so it works for negative times. A slot starting at
      // 13:30 gives 48600 / 1800 = cell 27.
      const std::int64_t second =
          slot.start - floorDiv(slot.start, kSecondsPerDay) * kSecondsPerDay;
      std::uint32_t& cell = profile.halfHours[static_cast<std::size_t>(second / 1800)];
      cell = std::max(cell, slot.peak);
    }
    out.push_back(std::move(profile));
  }
  return out;
}

}  // namespace kordel::analysis
