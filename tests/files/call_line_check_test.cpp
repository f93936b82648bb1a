// The strict check of a split call-record line: every line the writer makes passes; a torn
// line with the next one glued on, and lines whose fields no writer makes, do not.
#include <gtest/gtest.h>

#include <string>

#include "files/call_record_layout.h"
#include "files/call_record_line.h"
#include "files/text_codec.h"
#include "support/call_records.h"

namespace kordel {
namespace {

using call_line::FieldError;

// The check of a line that splits; a line that does not split fails the test.
FieldError check(const std::string& line) {
  call_line::CallLineFields f;
  // splitCallLine fills f and returns a LineError. A failed split is reported by the non-fatal
  // EXPECT_EQ, and the helper then returns Layout, so checkCallFields is never reached with a
  // half-filled f.
  const call_line::LineError split = call_line::splitCallLine(line, f);
  EXPECT_EQ(split, call_line::LineError::None) << line;
  // Because a failed split already fails the test, a Layout case in the second test passes only
  // when the split succeeds and checkCallFields itself answers Layout.
  return split == call_line::LineError::None ? call_line::checkCallFields(line, f)
                                             : FieldError::Layout;
}

TEST(CallLineCheck, EveryLineTheWriterMakesPasses) {
  // The four data fields are passed to test::makeRecord in this order: hardware number, programmed
  // number, trunk and dialed number.
  struct Case {
    const char* name;
    int hw;
    const char* prg;
    const char* trunk;
    const char* dialed;
  };
  const Case cases[] = {
      {"standard", 123, "4567", "12345", "0123456789"},
      {"incoming", 123, "201", "7", ""},
      {"no programmed number", 5, "-1", "204", "84951234567"},
      {"programmed letters B to F", 12, "1BCF", "1", "2"},
      {"dialing signs", 123, "201", "1", "*#PAT0"},
      {"a marked digit group", 123, "201", "1", "8*495*123"},
      {"module and index", 123, "201", "(3)05", "2345"},
      {"an unmapped index", 123, "201", "(2)-1", "2345"},
      {"an unmapped trunk", 123, "201", "-1", ""},
      {"no trunk numbers", 123, "201", "", "2345678"},
      {"no trunk, incoming", 123, "201", "", ""},
      {"a wide hardware number", 65535, "201", "198", "2"},
      {"a number longer than its field", 123, "201", "1", "8495123456789012345678901"},
      {"a trunk longer than its field", 123, "201", "1234567", "2"},
  };
  // SCOPED_TRACE attaches the case name to any failure inside the loop body, so a failing case can
  // be told apart from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallRecord r = test::makeRecord(c.hw, c.prg, c.trunk, c.dialed);
    const std::string line = formatCallRecordLine(r);
    EXPECT_EQ(check(line), FieldError::None) << line;
    // Trailing spaces cut off (an editor that trims lines) change nothing.
    EXPECT_EQ(check(line.substr(0, line.find_last_not_of(' ') + 1)), FieldError::None);
    r.validity.fill(kOutOfRange);  // every group marked with "*"
    // The record is formatted again after the fill, so each case is also checked in its marked
    // form.
    EXPECT_EQ(check(formatCallRecordLine(r)), FieldError::None);
  }
}

TEST(CallLineCheck, FieldsNoWriterMakesAreNamed) {
  // The column layout of this line is what the offsets below count in: the hardware number is at
  // 33-35, the programmed number at 37-40, the trunk at 45-49 and the dialed number at 55-64, for
  // 76 characters in all.
  const std::string good =
      "05-03-2004 09:07:03   00:01:05   123(4567)   12345     0123456789           ";
  struct Case {
    const char* name;
    std::string line;
    FieldError want;
  };
  // Overwrites exactly piece.size() characters from column `at` in a copy of `good`, so the length
  // stays 76. For example, with(2, "/") turns "05-03-2004" into "05/03-2004", and with(55,
  // "8495O") turns the number into "8495O56789".
  auto with = [&](std::size_t at, const std::string& piece) {
    std::string line = good;
    line.replace(at, piece.size(), piece);
    return line;
  };
  const Case cases[] = {
      {"the torn line of an old file",
       "22-03-2024 10:00:00   00:01:05   115(1215)     22-03-2024 11:00:00   00:01:05   "
       "116(1216)     202     93456789",
       FieldError::Trunk},
      {"torn inside the number",
       "22-03-2024 10:00:00   00:01:05   115(1215)     202     93422-03-2024 11:00:00   "
       "00:01:05   116(1216)     202     93456789",
       FieldError::Number},
      {"a letter in the number", with(55, "8495O"), FieldError::Number},
      {"a word after the number", with(66, "x"), FieldError::AfterNumber},
      {"two numbers", with(66, "5"), FieldError::AfterNumber},
      {"a letter in the trunk", with(46, "2O"), FieldError::Trunk},
      {"a space inside the trunk", with(48, " "), FieldError::Trunk},
      {"a word before the trunk", with(43, "7"), FieldError::AfterNumber},
      {"a letter in the hardware number", with(34, "x"), FieldError::Hardware},
      {"a space in the programmed number", with(38, "4 6"), FieldError::Programmed},
      {"a sign in the programmed number", with(37, "*"), FieldError::Programmed},
      {"a wrong separator", with(2, "/"), FieldError::Layout},
      {"a gap that is not blank", with(19, "x"), FieldError::Layout},
      {"a space in the date's numbers", with(0, " 5"), FieldError::Layout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The line is printed with the failure, so the changed column can be seen.
    EXPECT_EQ(check(c.line), c.want) << c.line;
  }
}

TEST(CallLineCheck, AGluedLineIsFoundAndBothCallsAreSaidLost) {
  const std::string torn =
      "22-03-2024 10:00:00   00:01:05   115(1215)     22-03-2024 11:00:00   00:01:05   "
      "116(1216)     202     93456789";
  // The first call line in `torn` ends at column 42 and is followed by five spaces, so the glued
  // date starts at offset 47.
  EXPECT_EQ(call_line::findGluedLine(torn), 47u);
  EXPECT_EQ(call_line::findGluedLine(torn.substr(0, 60)), std::string::npos)
      << "a date without its time is no line";
  const std::string whole =
      "05-03-2004 09:07:03   00:01:05   123(4567)   12345     0123456789           ";
  EXPECT_EQ(call_line::findGluedLine(whole), std::string::npos);
  // gluedLineText gives Windows-1251 bytes; converting them to UTF-8 lets the test search with the
  // UTF-8 literals of this source.
  const std::string text = cp1251ToUtf8(call_line::gluedLineText(47));
  // The text names the place as 48, one more than the offset 47 that was passed in.
  EXPECT_NE(text.find("48"), std::string::npos) << text;
  EXPECT_NE(text.find("ни звонок приклеенной строки"), std::string::npos) << text;
}

}  // namespace
}  // namespace kordel
