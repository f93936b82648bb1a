// Call analysis: the points a window draws its charts from, made from an AnalysisResult.
//
// The day series of a result holds the days with calls only; a chart over the period wants the
// quiet days too. The trunk load of a result is one value per trunk and half hour of the period;
// whether a trunk needs more lines shows best as its busiest moment at each half hour of the
// day, over all the days counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analyzer.h"

namespace kordel::analysis {

inline constexpr int kHalfHoursPerDay = 48;

// Every day from the first to the last of `byDay` (days with calls, in order), the days without
// calls as points of zero. When that span is longer than `maxDays` days, `byDay` as it is.
std::vector<SeriesPoint> everyDay(const std::vector<SeriesPoint>& byDay, std::size_t maxDays = 400);

// How a span of days is drawn as bars: one bar a day, a week (Monday to Sunday), a calendar
// month or a calendar year.
enum class PeriodStep { kDay, kWeek, kMonth, kYear };

struct PeriodSeries {
  PeriodStep step = PeriodStep::kDay;
  // One point a step from the first to the last day of `byDay`, quiet steps as points of zero;
  // key: the midnight of the step's first day (a Monday, the 1st of a month, 1 January), or of
  // the day itself.
  std::vector<SeriesPoint> points;
};

// The most bars a chart of a period shows: each keeps room for its date label, also on the
// printed page.
inline constexpr std::size_t kMaxPeriodBars = 31;

// The days of `byDay` (days with calls, in order) summed by the finest step that gives no more
// than `maxBars` bars: days, else weeks, else months, else years (however many).
PeriodSeries periodSeries(const std::vector<SeriesPoint>& byDay,
                          std::size_t maxBars = kMaxPeriodBars);

struct TrunkProfile {
  std::string trunk;
  std::uint32_t peak = 0;
  // [i]: the greatest number of calls at one time in the half hour that starts i * 30 minutes
  // after midnight, on any day counted.
  std::array<std::uint32_t, kHalfHoursPerDay> halfHours{};
};

// The profile of each trunk over the half hours of the day. At most `maxTrunks`: those with the
// highest peaks (the earlier one of equal peaks), kept in the order of `loads`.
std::vector<TrunkProfile> trunkProfiles(const std::vector<TrunkLoad>& loads, std::size_t maxTrunks);

}  // namespace kordel::analysis
