/*
 * Checks how one call-record line becomes a database row. Each line is built by
 * formatCallRecordLine from test::makeRecord, so every column can be compared with the field it
 * came from. storesLine decides whether a line is stored at all. makeCallRow either splits the
 * line into fields or keeps the line unchanged with a parse error. fingerprint must change with
 * its offset or with any byte of either piece, and columnText turns column bytes into UTF-8 with
 * each NUL shown as U+FFFD.
 */
#include "store/call_row.h"

#include <gtest/gtest.h>

#include "files/call_record_line.h"
#include "files/text_codec.h"
#include "support/call_records.h"

namespace kordel::store {
namespace {

// A markGroup of 0 or more sets the middle slot of that group of three in validity to −1; group 2,
// for example, sets index 7. The cases below show group 0 marking the date, group 1 the time and
// group 2 the duration, while −1 marks nothing.
std::string line(int hw, const std::string& prg, const std::string& trunk,
                 const std::string& dialed, int markGroup = -1) {
  // The last three arguments are hours, minutes and seconds: 0, 1 and 5 give the 65-second
  // duration every row expects.
  CallRecord r = test::makeRecord(hw, prg, trunk, dialed, 0, 1, 5);
  if (markGroup >= 0) r.validity[static_cast<std::size_t>(markGroup * 3 + 1)] = -1;
  return formatCallRecordLine(r);
}

TEST(CallRow, TakesTheFieldsApartAsTheAnalysisDoes) {
  struct Case {
    std::string line;
    std::string hardware, programmed, trunk, dialed;
    bool date, time, duration, number;
  };
  // A programmed number of "-1" becomes an empty column, the space in "9 12" is dropped, and
  // "8495*23" is marked as a number with no markGroup. The Cyrillic trunk goes in as ru bytes and
  // comes out as UTF-8.
  const Case cases[] = {
      {line(123, "201", "7", "567"), "123", "201", "7", "567", false, false, false, false},
      {line(123, "-1", "7", ""), "123", "", "7", "", false, false, false, false},
      {line(45, "2", "", "8495*23"), "45", "2", "", "8495*23", false, false, false, true},
      {line(123, "201", "12", "5", 0), "123", "201", "12", "5", true, false, false, false},
      {line(123, "201", "12", "5", 1), "123", "201", "12", "5", false, true, false, false},
      {line(1234, "20", "3", "9 12", 2), "1234", "20", "3", "912", false, false, true, false},
      {line(123, "201", ru("Б2"), "5"), "123", "201", "Б2", "5", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(storesLine(c.line));
    const CallRow row = makeCallRow(c.line);
    ASSERT_TRUE(row.parsed) << row.parseError;
    EXPECT_EQ(row.line, c.line);
    // line() sets no date, so every row carries the one makeRecord gives.
    EXPECT_EQ(row.start, "2004-03-05 09:07:03");
    EXPECT_EQ(row.duration, 65);
    EXPECT_EQ(row.hardware, c.hardware);
    EXPECT_EQ(row.programmed, c.programmed);
    EXPECT_EQ(row.trunk, c.trunk);  // UTF-8
    EXPECT_EQ(row.dialed, c.dialed);
    EXPECT_EQ(row.markedDate, c.date);
    EXPECT_EQ(row.markedTime, c.time);
    EXPECT_EQ(row.markedDuration, c.duration);
    EXPECT_EQ(row.markedNumber, c.number);
    EXPECT_FALSE(row.unit.has_value());
  }
}

TEST(CallRow, TitleAndShortLinesAreNotStoredAndBadLinesKeepTheirReason) {
  EXPECT_FALSE(storesLine(headerLine(PbxClock{2024, 3, 1, 9, 0, 0})));
  EXPECT_FALSE(storesLine(columnTitleLine()));
  EXPECT_FALSE(storesLine(""));
  // A 46-byte prefix of a call line is not stored and a 47-byte prefix is, which puts the shortest
  // stored line at 47 bytes.
  EXPECT_FALSE(storesLine(line(123, "201", "7", "567").substr(0, 46)));
  EXPECT_TRUE(storesLine(line(123, "201", "7", "567").substr(0, 47)));

  std::string badDate = line(123, "201", "7", "567");
  // The day becomes 31 while the next replacement makes the month 02, a date that cannot exist.
  badDate.replace(0, 2, "31");
  badDate.replace(3, 2, "02");
  std::string noBracket = line(123, "201", "7", "567");
  noBracket.replace(noBracket.find(')'), 1, " ");
  // The reason text is compared exactly, and the row keeps the full unchanged line even though its
  // fields could not be taken apart.
  for (const auto& [text, reason] : {std::pair{badDate, "неверная дата"},
                                     std::pair{noBracket, "нет \")\" после программного номера"}}) {
    const CallRow row = makeCallRow(text);
    EXPECT_FALSE(row.parsed);
    EXPECT_EQ(row.parseError, reason);
    EXPECT_EQ(row.line, text);
  }
}

// Repeating the call gives the same value, while a changed offset or one changed byte in either
// piece gives another.
TEST(CallRow, TheFingerprintSeesOtherBytesAndAnotherOffset) {
  const std::uint64_t base = fingerprint(100, "head", "tail");
  EXPECT_EQ(base, fingerprint(100, "head", "tail"));
  EXPECT_NE(base, fingerprint(101, "head", "tail"));
  EXPECT_NE(base, fingerprint(100, "heaD", "tail"));
  EXPECT_NE(base, fingerprint(100, "head", "tai1"));
}

// A PostgreSQL text cannot hold a NUL byte: the columns show it as U+FFFD, the line keeps it.
TEST(CallRow, TextColumnsShowANulByteAsTheReplacementCharacter) {
  EXPECT_EQ(columnText(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(columnText(std::string("\0\0", 2)), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(columnText("\xC0\x98"), "\xD0\x90\xEF\xBF\xBD");  // the codec's own
  std::string bytes = line(201, "301", "7", "5678");
  // The NUL lands inside the dialed number: the dialed column shows it as U+FFFD, while row.line
  // keeps the original byte.
  bytes[bytes.find("5678") + 1] = '\0';
  const CallRow row = makeCallRow(bytes);
  ASSERT_TRUE(row.parsed);
  EXPECT_EQ(row.dialed,
            "5\xEF\xBF\xBD"
            "78");
  EXPECT_EQ(row.line, bytes);
}

}  // namespace
}  // namespace kordel::store
