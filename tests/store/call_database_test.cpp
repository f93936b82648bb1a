// The calls database against both backends: the same cases on a real SQLite file and on a real
// PostgreSQL server.
#include "store/call_database.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "files/call_record_line.h"
#include "files/text_codec.h"
#include "store/call_row.h"
#include "store/data_file_intake.h"
#include "store/database_choice.h"
#include "store/scratch_database.h"
#include "support/call_records.h"

namespace kordel::store {
namespace {

using testing::Backend;
using testing::ScratchDatabase;

// A call line of 2024-03-dd hh:mm:00, lasting `seconds`.
std::string callLine(int day, int hour, int seconds, int hw, const std::string& dialed,
                     const std::string& trunk = "7") {
  CallRecord r = test::makeRecord(hw, std::to_string(hw + 100), trunk, dialed, seconds / 3600,
                                  seconds / 60 % 60, seconds % 60);
  r.year = 2024;
  r.month = 3;
  r.day = day;
  r.hour = hour;
  r.minute = 0;
  r.second = 0;
  return formatCallRecordLine(r);
}

std::string titles() {
  return headerLine(PbxClock{2024, 3, 1, 8, 0, 0}) + "\r\n" + columnTitleLine() + "\r\n";
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

class CallDatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    KORDEL_SKIP_WITHOUT_SERVER(GetParam());
    scratch = std::make_unique<ScratchDatabase>(GetParam());
    db = scratch->make();
    dataFile = scratch->dir().file("calls.txt");
  }
  IntakeResult takeIn(const std::string& site = "A", CallDatabase* into = nullptr) {
    IntakeOptions options;
    options.site = site;
    options.dataFile = dataFile;
    options.batchBytes = 200;  // a few lines per transaction, so batches are exercised
    DataFileIntake intake(into != nullptr ? *into : *db, options);
    IntakeResult r = intake.run();
    EXPECT_TRUE(r.status.ok()) << cp1251ToUtf8(r.status.message());
    return r;
  }
  std::vector<std::string> lines(const LineQuery& query = {}) {
    std::vector<std::string> out;
    const Status s = db->forEachLine(query, [&](std::string_view site, std::string_view line) {
      out.push_back(std::string(site) + ":" + std::string(line));
      return true;
    });
    EXPECT_TRUE(s.ok()) << cp1251ToUtf8(s.message());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<ScratchDatabase> scratch;
  std::unique_ptr<CallDatabase> db;
  std::string dataFile;
};

TEST_P(CallDatabaseTest, EachCallIsStoredOnceHoweverOftenItIsOffered) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  std::string badDate = callLine(1, 11, 30, 203, "1");
  badDate.replace(0, 2, "32");
  append(dataFile, titles() + a + "\r\n" + b + "\r\n" + a + "\r\n" + badDate + "\r\n");
  IntakeResult r = takeIn();
  EXPECT_EQ(r.offered, 4u);
  EXPECT_EQ(r.inserted, 3u);  // the repeated line once
  EXPECT_EQ(r.offset, r.size);
  EXPECT_EQ(lines(), sorted({"A:" + a, "A:" + b, "A:" + badDate}));

  r = takeIn();  // nothing new: nothing read, nothing stored
  EXPECT_EQ(r.offered, 0u);
  EXPECT_EQ(r.inserted, 0u);

  const std::string c = callLine(2, 9, 600, 201, "8495");
  append(dataFile, c + "\r\n");
  r = takeIn();
  EXPECT_EQ(r.offered, 1u);
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(lines().size(), 4u);

  // The columns hold the fields, the line its exact bytes.
  EXPECT_EQ(
      scratch->query("SELECT start_time, duration, hardware, programmed, trunk, dialed,"
                     " pbx_serial, unit FROM calls WHERE hardware = '201' ORDER BY start_time"),
      (std::vector<std::string>{"2024-03-01 09:00:00|65|201|301|7|567|NULL|NULL",
                                "2024-03-02 09:00:00|600|201|301|7|8495|NULL|NULL"}));
  EXPECT_EQ(scratch->query("SELECT parse_error, start_time FROM calls WHERE start_time IS NULL"),
            std::vector<std::string>{"неверная дата|NULL"});
  std::vector<FileState> states;
  ASSERT_TRUE(db->fileStates(states).ok());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].site, "A");
  EXPECT_EQ(states[0].path, dataFileKey(dataFile));
  EXPECT_EQ(states[0].calls, 4u);
  EXPECT_EQ(states[0].offset, r.size);
}

// Data files are named as the file system names them: a Japanese name, and on POSIX a name of
// bytes that are no UTF-8 (made in another encoding), are taken in and keep their marks; the
// key is always a text the database's text column takes.
TEST_P(CallDatabaseTest, DataFilesNamedInAnyLettersAreTakenIn) {
  int day = 0;
  for (const char* name : {"東京.txt", "caf\xE9.txt"}) {
    dataFile = scratch->dir().file(name);
    ++day;
    append(dataFile, callLine(day, 9, 65, 201, "567") + "\r\n");
    EXPECT_EQ(takeIn().inserted, 1u) << name;
    append(dataFile, callLine(day, 10, 65, 202, "567") + "\r\n");
    const IntakeResult r = takeIn();
    EXPECT_EQ(r.offered, 1u) << name << ": the mark was kept";
    EXPECT_EQ(r.inserted, 1u) << name;
  }
  std::vector<FileState> states;
  ASSERT_TRUE(db->fileStates(states).ok());
  ASSERT_EQ(states.size(), 2u);
  std::vector<std::string> names;
  for (const FileState& f : states) names.push_back(f.path.substr(f.path.rfind('/') + 1));
  EXPECT_EQ(sorted(names), (std::vector<std::string>{"caf\xD0\xB9.txt", "東京.txt"}));
}

TEST_P(CallDatabaseTest, OneLineAtTwoSitesIsTwoCalls) {
  const std::string a = callLine(1, 9, 65, 201, "567");
  append(dataFile, a + "\r\n");
  EXPECT_EQ(takeIn("A").inserted, 1u);
  EXPECT_EQ(takeIn(ru("Тверь")).inserted, 1u);  // its own mark: taken in from the start
  EXPECT_EQ(lines(), (std::vector<std::string>{"A:" + a, ru("Тверь") + ":" + a}));
  std::vector<std::string> sites;
  ASSERT_TRUE(db->sites(sites).ok());
  EXPECT_EQ(sites, (std::vector<std::string>{"A", ru("Тверь")}));
  EXPECT_EQ(scratch->query("SELECT site FROM calls ORDER BY site"),
            (std::vector<std::string>{"A", "Тверь"}));  // UTF-8 in the database
}

TEST_P(CallDatabaseTest, AReplacedOrCutFileIsTakenInAgainWithoutRepeats) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  const std::string c = callLine(1, 11, 7, 203, "12"), d = callLine(1, 12, 9, 204, "34");
  append(dataFile, a + "\r\n" + b + "\r\n");
  takeIn();

  // Replaced by a file as long as the mark, with other bytes before it.
  test::writeBytes(dataFile, c + "\r\n" + b + "\r\n");
  IntakeResult r = takeIn();
  EXPECT_TRUE(r.restarted);
  EXPECT_EQ(r.inserted, 1u);

  // Cut short, then written again: what is new is taken in, what is known is not repeated.
  test::writeBytes(dataFile, a + "\r\n");
  r = takeIn();
  EXPECT_TRUE(r.restarted);
  EXPECT_EQ(r.inserted, 0u);
  append(dataFile, d + "\r\n");
  r = takeIn();
  EXPECT_FALSE(r.restarted);
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(lines(), sorted({"A:" + a, "A:" + b, "A:" + c, "A:" + d}));
}

TEST_P(CallDatabaseTest, ALastLineWithoutItsEndWaitsForIt) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  append(dataFile, a + "\r\n" + b.substr(0, 50));
  IntakeResult r = takeIn();
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(r.offset, a.size() + 2);
  append(dataFile, b.substr(50) + "\r");  // a lone CR at the end may be half of CR LF
  EXPECT_EQ(takeIn().inserted, 0u);
  append(dataFile, "\n");
  EXPECT_EQ(takeIn().inserted, 1u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"A:" + a, "A:" + b}));
}

TEST_P(CallDatabaseTest, AMarkMovedByAnotherWriterIsReadAgain) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  append(dataFile, a + "\r\n");
  IntakeOptions options;
  options.site = "A";
  options.dataFile = dataFile;
  DataFileIntake first(*db, options);
  ASSERT_TRUE(first.run().status.ok());

  // Another process (its own connection) takes in the next line.
  const std::unique_ptr<CallDatabase> other = scratch->make();
  append(dataFile, b + "\r\n");
  EXPECT_EQ(takeIn("A", other.get()).inserted, 1u);

  // The first still holds the old mark: its write is refused, nothing is stored twice, and its
  // next pass starts from the mark the other left.
  IntakeResult r = first.run();
  EXPECT_EQ(r.status.code(), Status::Code::kConflict);
  r = first.run();
  EXPECT_TRUE(r.status.ok());
  EXPECT_EQ(r.offered, 0u);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_P(CallDatabaseTest, TheQueryFiltersByColumnsAndAlwaysGivesUnreadLines) {
  const std::string in = callLine(1, 9, 65, 201, ""), out = callLine(2, 9, 5, 202, "12");
  const std::string late = callLine(3, 9, 600, 203, "34");
  std::string bad = callLine(4, 9, 30, 204, "1");
  bad.replace(bad.find(')'), 1, " ");
  append(dataFile, in + "\r\n" + out + "\r\n" + late + "\r\n" + bad + "\r\n");
  takeIn("A");
  takeIn("B");
  LineQuery q;
  q.sites = {"B"};
  q.from = "2024-03-02 00:00:00";
  q.to = "2024-03-03 09:00:00";  // before, not at
  EXPECT_EQ(lines(q), sorted({"B:" + bad, "B:" + out}));
  q = LineQuery{};
  q.sites = {"A"};
  q.direction = LineQuery::Direction::kIncoming;
  EXPECT_EQ(lines(q), sorted({"A:" + bad, "A:" + in}));
  q.direction = LineQuery::Direction::kOutgoing;
  q.minDuration = 6;
  EXPECT_EQ(lines(q), sorted({"A:" + bad, "A:" + late}));
}

// A database left by the first version of the schema: its calls and marks stay, the index of
// the second version is made, and taking in goes on from the old mark.
TEST_P(CallDatabaseTest, ADatabaseOfTheOlderSchemaIsMigrated) {
  const bool pg = GetParam() == Backend::kPostgres;
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  append(dataFile, a + "\r\n");
  const std::string key = dataFileKey(dataFile);
  const std::string blob = pg ? "'\\x" : "X'";
  std::string hex;
  for (unsigned char ch : a) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[ch >> 4];
    hex += digits[ch & 15];
  }
  // The first version's tables, as that version made them.
  const std::string id = pg ? "bigserial" : "INTEGER";
  const std::string bytes = pg ? "bytea" : "BLOB";
  const std::string flag = pg ? "boolean" : "INTEGER";
  const std::string time = pg ? "timestamp" : "TEXT";
  scratch->exec(
      "CREATE TABLE schema_version (version integer NOT NULL, applied_at " + time +
      " NOT NULL);"
      "INSERT INTO schema_version VALUES (1, '2024-01-01 00:00:00');"
      "CREATE TABLE data_files (id " +
      id +
      " PRIMARY KEY, site text NOT NULL, path text NOT NULL,"
      " taken_bytes bigint NOT NULL, fingerprint bigint NOT NULL, calls bigint NOT NULL DEFAULT 0,"
      " updated_at " +
      time +
      " NOT NULL, UNIQUE (site, path));"
      "CREATE TABLE calls (id " +
      id + " PRIMARY KEY, site text NOT NULL, line " + bytes + " NOT NULL, start_time " + time +
      ", duration integer, hardware text, programmed text,"
      " trunk text, dialed text, marked_date " +
      flag + ", marked_time " + flag + ", marked_duration " + flag + ", marked_number " + flag +
      ", parse_error text,"
      " pbx_serial text, pbx_model text, unit integer, file_id bigint REFERENCES data_files (id),"
      " UNIQUE (site, line));");
  // Its mark after the line: the whole file so far, with the fingerprint of those bytes.
  const std::string before = test::readBytes(dataFile);
  scratch->exec(
      "INSERT INTO data_files (site, path, taken_bytes, fingerprint, calls, updated_at)"
      " VALUES ('A', '" +
      cp1251ToUtf8(key) + "', " + std::to_string(before.size()) + ", " +
      std::to_string(static_cast<std::int64_t>(fingerprint(before.size(), before, before))) +
      ", 1, '2024-01-01 00:00:00');"
      "INSERT INTO calls (site, line, start_time, duration, hardware, file_id)"
      " VALUES ('A', " +
      blob + hex + "', '2024-03-01 09:00:00', 65, '201', 1);");

  const Status opened = db->open();
  ASSERT_TRUE(opened.ok()) << cp1251ToUtf8(opened.message());
  EXPECT_EQ(db->foundSchemaVersion(), 1);
  EXPECT_EQ(scratch->query("SELECT max(version) FROM schema_version"),
            std::vector<std::string>{std::to_string(kSchemaVersion)});
  const std::string index =
      pg ? "SELECT indexname FROM pg_indexes WHERE indexname = 'calls_by_start'"
         : "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'calls_by_start'";
  EXPECT_EQ(scratch->query(index), std::vector<std::string>{"calls_by_start"});
  // The third version's table of lines set aside, and the old mark's file without any.
  EXPECT_EQ(scratch->query("SELECT count(*) FROM set_aside_lines"), std::vector<std::string>{"0"});
  EXPECT_EQ(scratch->query("SELECT set_aside, gaps FROM data_files"),
            std::vector<std::string>{"0|0"});
  append(dataFile, b + "\r\n");
  const IntakeResult r = takeIn();
  EXPECT_FALSE(r.restarted);
  EXPECT_EQ(r.offered, 1u);
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"A:" + a, "A:" + b}));

  // Opening it again migrates nothing; a schema newer than the program is refused.
  const std::unique_ptr<CallDatabase> again = scratch->make();
  ASSERT_TRUE(again->open().ok());
  EXPECT_EQ(again->foundSchemaVersion(), kSchemaVersion);
  again->close();
  scratch->exec("INSERT INTO schema_version VALUES (99, '2030-01-01 00:00:00')");
  const std::unique_ptr<CallDatabase> newer = scratch->make();
  const Status refused = newer->open();
  EXPECT_EQ(refused.code(), Status::Code::kFailed);
  EXPECT_NE(cp1251ToUtf8(refused.message()).find("новее этой программы"), std::string::npos);
}

// A reader takes an older schema as it is, migrates nothing and writes nothing.
TEST_P(CallDatabaseTest, AReaderReadsWithoutWriting) {
  const std::string a = callLine(1, 9, 65, 201, "567");
  append(dataFile, a + "\r\n");
  takeIn();
  scratch->exec("DELETE FROM schema_version WHERE version = 3");  // as an older program left it
  const auto reader = scratch->make(Access::kRead);
  const Status opened = reader->open();
  ASSERT_TRUE(opened.ok()) << cp1251ToUtf8(opened.message());
  EXPECT_EQ(reader->foundSchemaVersion(), 2);
  std::vector<FileState> states;
  ASSERT_TRUE(reader->fileStates(states).ok());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].calls, 1u);
  std::vector<std::string> sites;
  ASSERT_TRUE(reader->sites(sites).ok());
  EXPECT_EQ(sites, std::vector<std::string>{"A"});
  IntakeOptions options;
  options.site = "B";
  options.dataFile = dataFile;
  const IntakeResult r = DataFileIntake(*reader, options).run();
  EXPECT_FALSE(r.status.ok());
  EXPECT_NE(cp1251ToUtf8(r.status.message()).find("только для чтения"), std::string::npos);
  EXPECT_EQ(scratch->query("SELECT max(version) FROM schema_version"),
            std::vector<std::string>{"2"});
  EXPECT_EQ(lines(), std::vector<std::string>{"A:" + a});

  // A database without this program's tables is not made by a reader.
  ScratchDatabase empty(GetParam());
  const auto none = empty.make(Access::kRead);
  const Status refused = none->open();
  EXPECT_FALSE(refused.ok());
}

// A NUL byte, which a PostgreSQL text cannot hold, and a line longer than an index entry of
// PostgreSQL may hold: both backends store every line exactly, with the same texts.
TEST_P(CallDatabaseTest, ALineWithANulByteOrLongerThanAnIndexEntryIsStoredAsItIs) {
  std::string nul = callLine(1, 9, 65, 201, "5678");
  nul[nul.find("5678") + 2] = '\0';
  const std::string longLine = callLine(1, 10, 5, 202, std::string(4000, '9'));
  const std::string plain = callLine(1, 11, 7, 203, "12");
  append(dataFile, nul + "\r\n" + longLine + "\r\n" + plain + "\r\n");
  const IntakeResult r = takeIn();
  EXPECT_EQ(r.inserted, 3u);
  EXPECT_EQ(r.setAside, 0u);
  EXPECT_EQ(lines(), sorted({"A:" + nul, "A:" + longLine, "A:" + plain}));
  EXPECT_EQ(scratch->query("SELECT dialed FROM calls WHERE hardware = '201'"),
            std::vector<std::string>{"56\xEF\xBF\xBD"
                                     "8"});
  EXPECT_EQ(scratch->query("SELECT length(dialed) FROM calls WHERE hardware = '202'"),
            std::vector<std::string>{"4000"});
  EXPECT_EQ(takeIn().inserted, 0u);  // known, however long
}

// The administrator's constraints refuse two lines: one by a field, one by its bytes. The
// first is stored without its fields, the second set aside with the reason; the lines after
// them are stored, in batches of any size, and nothing is offered twice.
TEST_P(CallDatabaseTest, ALineTheDatabaseRefusesNeverHoldsBackTheOthers) {
  const bool pg = GetParam() == Backend::kPostgres;
  std::vector<std::string> all;
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    all.push_back(callLine(1 + n / 10, 9 + n % 10, 60 + n, 300 + n, std::to_string(1000 + n)));
    bytes += all.back() + "\r\n";
  }
  append(dataFile, bytes);
  ASSERT_TRUE(db->open().ok());
  if (pg) {
    scratch->exec(
        "ALTER TABLE calls ADD CONSTRAINT no_310 CHECK (hardware <> '310');"
        "ALTER TABLE calls ADD CONSTRAINT no_1025 CHECK (position('1025'::bytea in line) = 0)");
  } else {
    scratch->exec(
        "CREATE TRIGGER no_310 BEFORE INSERT ON calls WHEN NEW.hardware = '310'"
        " BEGIN SELECT RAISE(ABORT, 'no 310'); END;"
        "CREATE TRIGGER no_1025 BEFORE INSERT ON calls WHEN instr(NEW.line, '1025') > 0"
        " BEGIN SELECT RAISE(ABORT, 'no 1025'); END;");
  }
  for (const std::size_t batch : {std::size_t{200}, std::size_t{1} << 20}) {
    SCOPED_TRACE(batch);
    scratch->exec("DELETE FROM calls; DELETE FROM set_aside_lines; DELETE FROM data_files");
    IntakeOptions options;
    options.site = "A";
    options.dataFile = dataFile;
    options.batchBytes = batch;
    DataFileIntake intake(*db, options);
    IntakeResult r = intake.run();
    ASSERT_TRUE(r.status.ok()) << cp1251ToUtf8(r.status.message());
    EXPECT_EQ(r.offered, 40u);
    EXPECT_EQ(r.inserted, 39u);
    EXPECT_EQ(r.storedBare, 1u);
    EXPECT_EQ(r.setAside, 1u);
    EXPECT_EQ(r.offset, bytes.size());
    ASSERT_EQ(r.notes.size(), 2u);
    const std::size_t lineSize = all[0].size() + 2;
    EXPECT_FALSE(r.notes[0].callsMissing);
    EXPECT_NE(r.notes[0].text.find(std::to_string(10 * lineSize)), std::string::npos);
    EXPECT_TRUE(r.notes[1].callsMissing);
    EXPECT_NE(r.notes[1].text.find(std::to_string(25 * lineSize)), std::string::npos);
    std::vector<std::string> stored = all;
    stored.erase(stored.begin() + 25);
    std::vector<std::string> want;
    for (const std::string& line : stored) want.push_back("A:" + line);
    EXPECT_EQ(lines(), sorted(want));
    EXPECT_EQ(scratch->query("SELECT count(*) FROM calls WHERE hardware IS NULL AND parse_error"
                             " LIKE 'база данных не приняла поля строки:%no%310%'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(scratch->query(std::string("SELECT ") + (pg ? "\"offset\"" : "offset") +
                             ", reason LIKE '%1025%' FROM set_aside_lines"),
              std::vector<std::string>{std::to_string(25 * lineSize) + (pg ? "|t" : "|1")});
    std::vector<FileState> states;
    ASSERT_TRUE(db->fileStates(states).ok());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].setAside, 1u);
    EXPECT_EQ(states[0].calls, 39u);
    r = intake.run();  // nothing new: nothing offered, nothing set aside again
    EXPECT_EQ(r.offered, 0u);
    EXPECT_TRUE(r.notes.empty());
  }
}

TEST_P(CallDatabaseTest, ALastWholeLineWithoutItsEndIsTakenWhenAsked) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  struct Case {
    const char* name;
    std::string tail;  // after "a CR LF"
    bool taken;
  };
  const Case cases[] = {
      {"whole", b, true},
      {"whole with its CR", b + "\r", true},
      {"torn", b.substr(0, 50), false},
      {"a piece of a title", " Отчет", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabase fresh(GetParam());
    const auto into = fresh.make();
    const std::string file = fresh.dir().file("calls.txt");
    test::writeBytes(file, a + "\r\n" + c.tail);
    IntakeOptions options;
    options.site = "A";
    options.dataFile = file;
    options.takeUnendedLine = true;
    IntakeResult r = DataFileIntake(*into, options).run();
    ASSERT_TRUE(r.status.ok()) << cp1251ToUtf8(r.status.message());
    EXPECT_EQ(r.inserted, c.taken ? 2u : 1u);
    EXPECT_EQ(r.unendedBytes, c.taken ? 0u : c.tail.size());
    EXPECT_EQ(r.unendedCarriesCall, !c.taken && storesLine(c.tail));
    // The line end written later (the next append ends a torn line first) adds nothing taken
    // already, and the next line once.
    append(file, std::string(c.tail.back() == '\r' ? "\n" : "\r\n") + callLine(2, 9, 1, 203, "1") +
                     "\r\n");
    r = DataFileIntake(*into, options).run();
    ASSERT_TRUE(r.status.ok());
    EXPECT_FALSE(r.restarted);
    EXPECT_EQ(r.inserted, c.taken || !storesLine(c.tail) ? 1u : 2u);
  }
}

// The data file replaced while no program held it open: what the former file held after the
// mark cannot be read any more. Said once, recorded for db status, and the new file is taken
// in from its start.
TEST_P(CallDatabaseTest, AFileReplacedWhileNotHeldIsAGap) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  const std::string c = callLine(1, 11, 7, 203, "12");
  append(dataFile, a + "\r\n" + b + "\r\n");
  const std::uint64_t mark = takeIn().offset;
  test::writeBytes(dataFile, c + "\r\n");
  IntakeResult r = takeIn();
  EXPECT_TRUE(r.restarted);
  ASSERT_TRUE(r.gapAt.has_value());
  EXPECT_EQ(*r.gapAt, mark);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_TRUE(r.notes[0].callsMissing);
  EXPECT_EQ(r.inserted, 1u);
  std::vector<FileState> states;
  ASSERT_TRUE(db->fileStates(states).ok());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].gaps, 1u);
  EXPECT_EQ(states[0].lastGapAt, mark);
  EXPECT_FALSE(states[0].lastGapTime.empty());
  r = takeIn();  // said once
  EXPECT_FALSE(r.restarted);
  EXPECT_TRUE(r.notes.empty());

  // Replaced by an empty file: the gap is recorded at once, not when a line comes.
  test::writeBytes(dataFile, "");
  r = takeIn();
  EXPECT_TRUE(r.gapAt.has_value());
  ASSERT_TRUE(db->fileStates(states).ok());
  EXPECT_EQ(states[0].gaps, 2u);
  append(dataFile, a + "\r\n");
  r = takeIn();
  EXPECT_FALSE(r.gapAt.has_value());
  EXPECT_EQ(r.offered, 1u);
}

// Rotated while the intake holds the file (a running collector): the former file is taken in
// to its end through the open file, the new one from its start; no gap.
TEST_P(CallDatabaseTest, AFileRotatedWhileHeldIsTakenToItsEnd) {
  const std::string a = callLine(1, 9, 65, 201, "567"), b = callLine(1, 10, 5, 202, "");
  const std::string c = callLine(1, 11, 7, 203, "12"), d = callLine(1, 12, 9, 204, "34");
  append(dataFile, a + "\r\n");
  IntakeOptions options;
  options.site = "A";
  options.dataFile = dataFile;
  DataFileIntake intake(*db, options);
  ASSERT_TRUE(intake.run().status.ok());
  append(dataFile, b + "\r\n" + c);  // c's line end never came: the file was rotated
  std::filesystem::rename(dataFile, dataFile + ".1");
  IntakeResult r = intake.run();  // no file under the name yet
  ASSERT_TRUE(r.status.ok()) << cp1251ToUtf8(r.status.message());
  EXPECT_TRUE(r.missing);
  EXPECT_TRUE(r.rotated);
  EXPECT_EQ(r.inserted, 2u);
  append(dataFile, d + "\r\n");
  r = intake.run();
  ASSERT_TRUE(r.status.ok());
  EXPECT_FALSE(r.restarted);
  EXPECT_FALSE(r.gapAt.has_value());
  EXPECT_EQ(r.inserted, 1u);
  EXPECT_EQ(lines(), sorted({"A:" + a, "A:" + b, "A:" + c, "A:" + d}));
  std::vector<FileState> states;
  ASSERT_TRUE(db->fileStates(states).ok());
  EXPECT_EQ(states[0].gaps, 0u);

  // Rotated again with the new file renamed and another begun at once, between two passes.
  const std::string e = callLine(1, 13, 9, 205, "56"), f = callLine(1, 14, 9, 206, "78");
  append(dataFile, e + "\r\n");
  std::filesystem::rename(dataFile, dataFile + ".2");
  append(dataFile, f + "\r\n");
  r = intake.run();
  ASSERT_TRUE(r.status.ok());
  EXPECT_TRUE(r.rotated);
  EXPECT_FALSE(r.gapAt.has_value());
  EXPECT_EQ(r.inserted, 2u);
  EXPECT_EQ(lines().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Backends, CallDatabaseTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         testing::backendName);

}  // namespace
}  // namespace kordel::store
