// The real-time log record, its appending, and the counting of the real-time timer.
#include "realtime/realtime_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "files/data_file.h"
#include "files/regional_format.h"
#include "files/text_codec.h"
#include "support/temp_dir.h"

namespace kordel {
namespace {

// Opens in binary mode so the CR LF pairs come back byte for byte, and the comparisons below see
// exactly what was written.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the program-wide formats for one test and puts the previous ones back.
class FormatsOverride {
 public:
  // saved_ is set from regionalFormats() in the initialiser, before the body assigns, so it holds
  // the earlier value by value; the destructor copies it back even when an EXPECT fails.
  FormatsOverride(const std::string& date, const std::string& time) : saved_(regionalFormats()) {
    regionalFormats() = RegionalFormats{date, time};
  }
  ~FormatsOverride() { regionalFormats() = saved_; }

 private:
  RegionalFormats saved_;
};

// The fields run year, month, day, hour, minute, second, as the expected stamps show. A one-digit
// hour, minute and second make the padding of each format visible.
const StampTime kWhen{2024, 3, 5, 9, 7, 3};

TEST(LogRecord, StampUsesGivenFormats) {
  // "H" leaves the hour as 9, while "hh" pads it to 09, and "yy" keeps only 24 of the year. Date
  // and time are always joined by three spaces after the fixed prefix.
  EXPECT_EQ(logStampLine(kWhen, "dd.MM.yyyy", "H:mm:ss"),
            ru("****** Дата и время считывания: 05.03.2024   9:07:03"));
  EXPECT_EQ(logStampLine(kWhen, "MM/dd/yy", "hh:mm:ss"),
            ru("****** Дата и время считывания: 03/05/24   09:07:03"));
}

// A record is the stamp and CR LF, then each of the first count lines with its own CR LF, then one
// more CR LF. With count 3, the empty lines[1] still yields its own empty line, and lines[3] is
// left out.
TEST(LogRecord, ExactBytesWithLinesAndEmptyLine) {
  FormatsOverride formats("dd.MM.yyyy", "hh:mm:ss");
  std::array<std::string, kMaxStateLines> lines;
  lines[0] = ru("АЛ205(2)   ");
  lines[1] = "";
  lines[2] = ru("СЛ206(1)   ");
  lines[3] = "stale, beyond the count";
  const std::string expected = ru("****** Дата и время считывания: 05.03.2024   09:07:03") +
                               "\r\n" + ru("АЛ205(2)   ") + "\r\n\r\n" + ru("СЛ206(1)   ") +
                               "\r\n\r\n";
  EXPECT_EQ(logRecord(lines, 3, kWhen), expected);
  // Windows-1251 on disk: "А" is 0xC0, "Л" 0xCB.
  EXPECT_NE(expected.find("\xC0\xCB"
                          "205"),
            std::string::npos);
}

// A count of zero uses none of the array, so the stale lines[0] is ignored and only the stamp and
// the closing empty line remain.
TEST(LogRecord, EmptySnapshotIsStampAndOneEmptyLine) {
  FormatsOverride formats("dd.MM.yyyy", "H:mm:ss");
  std::array<std::string, kMaxStateLines> lines;
  lines[0] = "stale";
  EXPECT_EQ(logRecord(lines, 0, kWhen),
            ru("****** Дата и время считывания: 05.03.2024   9:07:03") + "\r\n\r\n");
}

// appendLogRecord keeps what the file held and adds each record after the last, in call order.
TEST(LogAppend, AppendsWithoutTruncating) {
  test::TempDir dir;
  const std::string log = dir.file("real_time.log");
  { std::ofstream(log, std::ios::binary) << "old\r\n"; }
  EXPECT_EQ(appendLogRecord(log, "first\r\n\r\n"), kAppendOk);
  EXPECT_EQ(appendLogRecord(log, "second\r\n\r\n"), kAppendOk);
  EXPECT_EQ(readAll(log), "old\r\nfirst\r\n\r\nsecond\r\n\r\n");
}

TEST(LogAppend, CreatesMissingFile) {
  test::TempDir dir;
  const std::string log = dir.file("new.log");
  EXPECT_EQ(appendLogRecord(log, "x\r\n"), kAppendOk);
  EXPECT_EQ(readAll(log), "x\r\n");
}

TEST(LogAppend, CyrillicPathReachesTheFileSystem) {
  test::TempDir dir;
  const std::string log = dir.file("журнал.log");  // as the program keeps a file name
  EXPECT_EQ(appendLogRecord(log, "x\r\n"), kAppendOk);
  EXPECT_EQ(readAll(log), "x\r\n");
}

TEST(LogAppend, UnopenablePathReportsLostRecord) {
  test::TempDir dir;
  // A directory cannot be opened for appending; it exists, so nothing is created either.
  EXPECT_EQ(appendLogRecord(dir.str(), "x\r\n"), kAppendFailed);
  // The failed call leaves the directory as it was.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  // A file in a missing directory can be neither opened nor created.
  const std::string inMissing = dir.file("missing/real_time.log");
  EXPECT_EQ(appendLogRecord(inMissing, "x\r\n"), kAppendFailed);
  EXPECT_FALSE(std::filesystem::exists(inMissing));
}

// --- the timer tick ---

TEST(RealTimeTicker, IntervalOneLogsEverySuccessfulTick) {
  // tickCounter counts successful ticks since the last record point. With interval 1 it is at the
  // interval on every tick, so it logs and goes back to 1 each time.
  RealTimeTicker ticker;
  ticker.reset();
  for (int i = 0; i < 5; ++i) {
    const TickOutcome outcome = ticker.tick(kOk, 1, true);
    EXPECT_TRUE(outcome.refresh);
    EXPECT_TRUE(outcome.writeLog) << "tick " << i;
    EXPECT_EQ(ticker.tickCounter, 1);
  }
}

// After reset the counter is 1, and each successful tick below the interval adds one. Tick 10
// finds 10, logs and restarts at 1, so tick 20 finds 10 again and logs, while tick 25 finds 5.
TEST(RealTimeTicker, IntervalTenLogsAtTenthAndTwentiethTick) {
  RealTimeTicker ticker;
  ticker.reset();
  std::vector<int> logged;
  for (int i = 1; i <= 25; ++i) {
    if (ticker.tick(kOk, 10, true).writeLog) logged.push_back(i);
  }
  EXPECT_EQ(logged, (std::vector<int>{10, 20}));
}

TEST(RealTimeTicker, LoweringIntervalBelowCounterLogsNextTick) {
  RealTimeTicker ticker;
  ticker.reset();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(ticker.tick(kOk, 10, true).writeLog);
  ASSERT_EQ(ticker.tickCounter, 6);
  // A counter of 6 is already above the new interval of 3, so the very next tick logs rather than
  // waiting for an exact match.
  EXPECT_TRUE(ticker.tick(kOk, 3, true).writeLog);
  EXPECT_EQ(ticker.tickCounter, 1);
}

// Only a result of kOk counts. The other results give no refresh and no record, even at interval
// 1, and leave the counter at 3.
TEST(RealTimeTicker, FailedQueriesChangeNothing) {
  RealTimeTicker ticker;
  ticker.reset();
  ticker.tick(kOk, 10, true);
  ticker.tick(kOk, 10, true);
  ASSERT_EQ(ticker.tickCounter, 3);
  for (int i = 0; i < 50; ++i) {
    for (int result : {kNoHandshake, kLineStatePortError}) {
      const TickOutcome outcome = ticker.tick(result, 1, true);
      EXPECT_FALSE(outcome.refresh);
      EXPECT_FALSE(outcome.writeLog);
    }
  }
  EXPECT_EQ(ticker.tickCounter, 3);
}

TEST(RealTimeTicker, LoggingOffStillRestartsCount) {
  RealTimeTicker ticker;
  ticker.reset();
  for (int i = 1; i <= 3; ++i) {
    // With logging off, tick 3 still finds the counter at the interval and restarts it at 1; only
    // the write is withheld.
    const TickOutcome outcome = ticker.tick(kOk, 3, false);
    EXPECT_TRUE(outcome.refresh);
    EXPECT_FALSE(outcome.writeLog);
  }
  EXPECT_EQ(ticker.tickCounter, 1);
  // Turning logging on mid-count: the record waits for the count to reach the interval.
  EXPECT_FALSE(ticker.tick(kOk, 3, true).writeLog);
  EXPECT_FALSE(ticker.tick(kOk, 3, true).writeLog);
  EXPECT_TRUE(ticker.tick(kOk, 3, true).writeLog);
}

TEST(RealTimeTicker, ResetRestartsCount) {
  RealTimeTicker ticker;
  ticker.tick(kOk, 10, true);
  ticker.tick(kOk, 10, true);
  ticker.reset();
  EXPECT_EQ(ticker.tickCounter, 1);
}

// Stepping wraps within 1..300, so 299 plus 3 is 302, which wraps to 2. A step of −600 is two
// whole turns and lands back on 5. Clamping does not wrap: it pins values to the nearest end.
TEST(LogInterval, WrapsAndClamps) {
  EXPECT_EQ(stepLogInterval(300, 1), 1);
  EXPECT_EQ(stepLogInterval(1, -1), 300);
  EXPECT_EQ(stepLogInterval(10, 1), 11);
  EXPECT_EQ(stepLogInterval(10, -1), 9);
  EXPECT_EQ(stepLogInterval(299, 3), 2);
  EXPECT_EQ(stepLogInterval(5, -600), 5);
  EXPECT_EQ(clampLogInterval(0), 1);
  EXPECT_EQ(clampLogInterval(-7), 1);
  EXPECT_EQ(clampLogInterval(301), 300);
  EXPECT_EQ(clampLogInterval(42), 42);
}

}  // namespace
}  // namespace kordel
