// The points of the analysis window's charts: every day of a span, trunk profiles over the
// half hours of the day.
#include "analysis/chart_data.h"

#include <gtest/gtest.h>

#include "analysis/analysis_test_util.h"

namespace kordel::analysis {
namespace {

using testing::at;

SeriesPoint day(const char* date, std::uint64_t calls) {
  return SeriesPoint{at(std::string(date) + " 00:00:00"), calls,
                     static_cast<std::int64_t>(calls) * 60, 0};
}

TEST(EveryDay, FillsTheQuietDaysAndLeavesTooLongASpanAsItIs) {
  EXPECT_TRUE(everyDay({}).empty());
  const std::vector<SeriesPoint> days = {day("2024-02-28", 3), day("2024-03-02", 1)};
  const std::vector<SeriesPoint> filled = everyDay(days);
  ASSERT_EQ(filled.size(), 4u);  // a leap year: 28, 29 February, 1 and 2 March
  const std::uint64_t calls[] = {3, 0, 0, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(filled[i].key, days[0].key + static_cast<std::int64_t>(i) * kSecondsPerDay);
    EXPECT_EQ(filled[i].calls, calls[i]);
  }
  EXPECT_EQ(filled[3].seconds, 60);
  EXPECT_EQ(everyDay(days, 3).size(), 2u);
}

// A long period is drawn by weeks, months or years, so that each bar keeps room for its label;
// no call, minute or kopeck is lost on the way, and each day lands in its own step.
TEST(PeriodSeries, SumsTheDaysIntoStepsThatFitTheChart) {
  struct Case {
    const char* first;
    const char* last;
    PeriodStep step;
    std::size_t bars;
    const char* firstKey;  // the step that holds the first day
  };
  const Case cases[] = {
      {"2024-03-01", "2024-03-31", PeriodStep::kDay, 31, "2024-03-01"},
      // 2024-03-01 was a Friday: its week began on Monday 26 February.
      {"2024-03-01", "2024-04-01", PeriodStep::kWeek, 6, "2024-02-26"},
      {"2024-03-01", "2024-06-30", PeriodStep::kWeek, 18, "2024-02-26"},
      {"2024-01-01", "2024-12-31", PeriodStep::kMonth, 12, "2024-01-01"},
      {"2023-12-20", "2024-01-05", PeriodStep::kDay, 17, "2023-12-20"},
      {"2022-02-15", "2024-08-31", PeriodStep::kMonth, 31, "2022-02-01"},
      {"2022-02-15", "2024-09-01", PeriodStep::kYear, 3, "2022-01-01"},
      {"2015-06-01", "2024-12-31", PeriodStep::kYear, 10, "2015-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " .. " + c.last);
    // A call a day on about every third day, and on the first and last, with growing counts.
    std::vector<SeriesPoint> days;
    const WallTime first = at(std::string(c.first) + " 00:00:00");
    const WallTime last = at(std::string(c.last) + " 00:00:00");
    std::uint64_t calls = 0;
    Money cost = 0;
    for (WallTime d = first, n = 1; d <= last; d += kSecondsPerDay, ++n) {
      if (d != first && d != last && n % 3 != 0) continue;
      days.push_back(SeriesPoint{d, static_cast<std::uint64_t>(n % 7 + 1), n * 10, n * 100});
      calls += days.back().calls;
      cost += days.back().cost;
    }
    const PeriodSeries series = periodSeries(days);
    EXPECT_EQ(series.step, c.step);
    ASSERT_EQ(series.points.size(), c.bars);
    EXPECT_EQ(series.points.front().key, at(std::string(c.firstKey) + " 00:00:00"));
    std::uint64_t seenCalls = 0;
    Money seenCost = 0;
    for (std::size_t i = 0; i < series.points.size(); ++i) {
      const SeriesPoint& bar = series.points[i];
      const CivilTime t = civilTime(bar.key);
      if (c.step == PeriodStep::kMonth) {
        EXPECT_EQ(t.day, 1);
      }
      if (c.step == PeriodStep::kYear) {
        EXPECT_TRUE(t.day == 1 && t.month == 1);
      }
      if (c.step == PeriodStep::kWeek && i > 0) {
        EXPECT_EQ(bar.key - series.points[i - 1].key, 7 * kSecondsPerDay);
      }
      if (i > 0) {
        EXPECT_GT(bar.key, series.points[i - 1].key);
      }
      // The bar holds exactly the days from its key to the next bar's.
      const WallTime end = i + 1 < series.points.size() ? series.points[i + 1].key : last + 1;
      std::uint64_t mine = 0;
      std::int64_t seconds = 0;
      for (const SeriesPoint& d : days) {
        if (d.key >= bar.key && d.key < end) {
          mine += d.calls;
          seconds += d.seconds;
        }
      }
      EXPECT_EQ(bar.calls, mine) << i;
      EXPECT_EQ(bar.seconds, seconds) << i;
      seenCalls += bar.calls;
      seenCost += bar.cost;
    }
    EXPECT_EQ(seenCalls, calls);
    EXPECT_EQ(seenCost, cost);
    EXPECT_LE(series.points.back().key, last);
  }
  EXPECT_TRUE(periodSeries({}).points.empty());
}

TEST(TrunkProfiles, TakeTheBusiestMomentOfEachHalfHourOverTheDays) {
  auto load = [](const char* trunk, std::vector<std::pair<const char*, std::uint32_t>> slots) {
    TrunkLoad l;
    l.trunk = trunk;
    for (const auto& [time, peak] : slots) {
      l.halfHours.push_back(LoadSlot{at(time), peak});
      l.peak = std::max(l.peak, peak);
    }
    return l;
  };
  const std::vector<TrunkLoad> loads = {
      load("1",
           {{"2024-03-01 09:00:00", 2}, {"2024-03-02 09:00:00", 5}, {"2024-03-02 23:30:00", 1}}),
      load("2", {{"2024-03-01 00:00:00", 1}}), load("3", {{"2024-03-01 09:30:00", 5}}),
      load("4", {{"1969-12-31 12:30:00", 3}}),  // before 1970: still the right half hour
  };
  const std::vector<TrunkProfile> all = trunkProfiles(loads, 10);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].halfHours[18], 5u);
  EXPECT_EQ(all[0].halfHours[47], 1u);
  EXPECT_EQ(all[0].halfHours[19], 0u);
  EXPECT_EQ(all[1].halfHours[0], 1u);
  EXPECT_EQ(all[3].halfHours[25], 3u);
  // The two busiest (equal peaks: both kept), in the order of the trunks.
  const std::vector<TrunkProfile> two = trunkProfiles(loads, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].trunk, "1");
  EXPECT_EQ(two[1].trunk, "3");
  EXPECT_EQ(trunkProfiles(loads, 3)[2].trunk, "4");
}

}  // namespace
}  // namespace kordel::analysis
