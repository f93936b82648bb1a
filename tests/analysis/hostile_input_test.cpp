// Hostile inputs of the analysis: FIFOs and devices where a file is expected, files that would
// make the loaders hold far more than they keep, lines longer than any line of a data file,
// names in letters Windows-1251 lacks, and texts longer than a spreadsheet cell. Whatever could
// hang or take the memory runs in a watched child process (support/watched.h), so that a
// regression fails the test instead of the run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "analysis/directory.h"
#include "analysis/export.h"
#include "analysis/table_file.h"
#include "analysis/tariffs.h"
#include "analysis_test_util.h"
#include "support/watched.h"

namespace kordel::analysis {
namespace {

using testing::callLine;
using testing::crlf;
using testing::loadOk;
using testing::TempDir;
using testing::writeBytes;

ResultTable oneTextTable(const std::string& text) {
  ResultTable t;
  t.key = "t";
  t.title = "T";
  t.columns = {{"text", "Text", CellType::Text}};
  t.rows.push_back({Cell::ofText(text)});
  return t;
}

TEST(HostileInputs, FifosAndDevicesAreRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string zero = dir.file("zero.csv");
  std::filesystem::create_symlink("/dev/zero", zero);
  writeBytes(dir.file("calls.txt"), crlf({callLine("2024-03-05 09:00:00", 61, 101, "201", "1",
                                                   "984951234567")}));
  const std::vector<ResultTable> tables = {oneTextTable("x")};
  const struct {
    const char* name;
    std::function<bool()> job;
  } cases[] = {
      {"tariffs from a FIFO", [&] { return !TariffPlan().load(fifo).ok(); }},
      {"tariffs from /dev/zero", [&] { return !TariffPlan().load(zero).ok(); }},
      {"directory from a FIFO", [&] { return !Directory().load(fifo).ok(); }},
      {"CSV export to a FIFO", [&] { return !writeBytesToFile("x", fifo).ok(); }},
      {"XLSX export to a FIFO",
       [&] { return !xlsxAvailable() || !writeXlsx(tables, fifo).ok(); }},
      {"data file named as a FIFO", [&] { return !CallStore().load({fifo}).ok(); }},
  };
  for (const auto& c : cases) {
    long peak = 0;
    const int status = test::runWatched(c.job, test::residentKb() + (512L << 10), 10, &peak);
    EXPECT_EQ(status, 0) << c.name << (status == -1 ? ": stopped (" : ": ") << peak / 1024 << " MB";
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO was replaced";
}

// What the loaders hold is bounded by what they keep: a 256 MB data file without a line end is
// one unreadable line, and a table of 16 million empty rows is a table without a header. Each
// stays far below the size of its file (before, the first took twice its size, the second about
// seventy times).
TEST(HostileInputs, MemoryIsBoundedByWhatIsKeptNotByTheFile) {
  TempDir dir;
  const std::string noLineEnd = dir.file("no-line-end.txt");
  test::makeSparseFile(noLineEnd, 256LL << 20);
  const std::string emptyRows = dir.file("newlines.csv");
  writeBytes(emptyRows, std::string(16u << 20, '\n'));
  const long base = test::residentKb();
  const struct {
    const char* name;
    std::function<bool()> job;
  } cases[] = {
      {"a data file without line ends",
       [&] {
         CallStore store;
         const LoadResult r = store.load({noLineEnd});
         return r.ok() && r.lines == 1 && r.badLines == 1 && r.calls == 0 &&
                r.firstBadLines.size() == 1 && r.firstBadLines[0].text.size() <= 200;
       }},
      {"a data file without line ends, on two threads",
       [&] {
         LoadOptions two;
         two.threads = 2;
         const LoadResult r = CallStore().load({noLineEnd}, two);
         return r.ok() && r.lines == 1 && r.badLines == 1;
       }},
      {"a tariff file of empty rows",
       [&] {
         const Status s = TariffPlan().load(emptyRows);
         return !s.ok() && cp1251ToUtf8(s.message()).find("нет строки заголовка") !=
                               std::string::npos;
       }},
  };
  for (const auto& c : cases) {
    long peak = 0;
    const int status = test::runWatched(c.job, base + (128L << 10), 120, &peak);
    EXPECT_EQ(status, 0) << c.name << (status == -1 ? ": stopped at " : ": ") << peak / 1024
                         << " MB";
  }
}

// A line longer than any line of a data file is counted as unreadable where it stands, however
// the threads split the file, and the lines around it are read as always; a sound call with a
// 70 000-digit number is such a line, not a call.
TEST(HostileInputs, ALineOverTheLongestIsUnreadableWhereverItIs) {
  TempDir dir;
  const std::string before = callLine("2024-03-05 09:00:00", 61, 101, "201", "1", "984951234567");
  const std::string after = callLine("2024-03-05 10:00:00", 30, 102, "202", "1", "92345678");
  std::string huge = callLine("2024-03-05 09:30:00", 61, 101, "201", "1", "9");
  huge.append(70000, '5');
  auto ordinary = [](int from, int to) {
    std::string lines;
    for (int i = from; i < to; ++i) {
      lines += callLine("2024-03-0" + std::to_string(1 + i % 4) + " 08:00:00", i, 103, "203", "1",
                        std::to_string(1000000 + i)) +
               "\r\n";
    }
    return lines;
  };
  // The middle of the file, where two threads part, falls inside the long line of spaces.
  const std::string bytes = ordinary(0, 1500) + before + "\r\n" + huge + "\r\n" +
                            std::string(100000, ' ') + "\n" + after + "\r\n" +
                            ordinary(1500, 3000);
  writeBytes(dir.file("data.txt"), bytes);
  for (unsigned threads : {1u, 2u}) {
    CallStore store;
    const LoadResult r = loadOk(store, {dir.file("data.txt")}, threads);
    EXPECT_EQ(r.lines, 3004u) << threads;
    EXPECT_EQ(r.calls, 3002u) << threads;
    EXPECT_EQ(r.badLines, 2u) << threads;
    ASSERT_EQ(r.firstBadLines.size(), 2u) << threads;
    EXPECT_EQ(r.firstBadLines[0].lineNumber, 1502u) << threads;
    EXPECT_EQ(r.firstBadLines[1].lineNumber, 1503u) << threads;
    EXPECT_EQ(r.firstBadLines[0].text, huge.substr(0, 200)) << threads;
    EXPECT_EQ(cp1251ToUtf8(r.firstBadLines[0].reason), "строка длиннее 64 КБ") << threads;
    for (std::size_t i = 0; i < store.size(); ++i) {
      EXPECT_LT(store.numbers().text(store[i].number).size(), 100u) << threads;
    }
  }
}

// A table row longer than a table's row can be is named, and nothing is loaded.
TEST(HostileInputs, ATableRowOverTheLongestIsAnError) {
  TempDir dir;
  writeBytes(dir.file("long.csv"), "Префикс;Направление;Цена за минуту\r\n8;" +
                                       std::string(70000, 'x') + ";1,00\r\n");
  TariffPlan plan;
  const Status status = plan.load(dir.file("long.csv"));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(cp1251ToUtf8(status.message()).find("строка 2 длиннее 64 КБ"), std::string::npos)
      << cp1251ToUtf8(status.message());
  EXPECT_TRUE(plan.rows().empty());
}

// A table is read in pieces of 1 MB: a piece that ends inside a UTF-8 letter, between the two
// quotes of a doubled one, between a CR and its LF, or right after a closing quote gives the
// table that the bytes give read at once.
TEST(HostileInputs, ATableReadInPiecesIsTheTableOfItsBytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const struct {
    const char* name;
    std::string atBoundary;  // bytes that straddle the end of the first piece
    std::size_t before;      // how many of them come before it
  } cases[] = {
      {"a letter split", "Жук", 1},
      {"a doubled quote split", "\"a\"\"b\"", 3},
      {"CR and LF apart", "\r\n", 1},
      {"a closing quote last", "\"q\"", 3},
  };
  for (const auto& c : cases) {
    std::string bytes = "Номер;Имя;Отдел\r\n";
    for (int row = 0; bytes.size() < kPiece - 200; ++row) {
      bytes += std::to_string(1000 + row) + ";Иванов " + std::to_string(row) + ";Бухгалтерия\r\n";
    }
    // A comment row that brings the straddling bytes of the next row to the boundary.
    const std::size_t rowStart = kPiece - c.before - 2;  // the row is "1;" + the bytes + ";x"
    bytes += "# " + std::string(rowStart - bytes.size() - 4, 'x') + "\r\n";
    bytes += "1;" + c.atBoundary + ";x\r\n" + "9999;Последний;Склад\r\n";
    ASSERT_EQ(bytes.substr(kPiece, c.atBoundary.size() - c.before),
              c.atBoundary.substr(c.before))
        << c.name;
    TempDir dir;
    writeBytes(dir.file("t.csv"), bytes);
    TableFile read, parsed;
    const Status r = readTableFile(dir.file("t.csv"), read);
    const Status p = parseTableFile(bytes, parsed);
    ASSERT_EQ(r.ok(), p.ok()) << c.name << ": " << cp1251ToUtf8(r.message());
    EXPECT_TRUE(read.utf8) << c.name;
    EXPECT_EQ(read.header, parsed.header) << c.name;
    ASSERT_EQ(read.rows.size(), parsed.rows.size()) << c.name;
    for (std::size_t i = 0; i < read.rows.size(); ++i) {
      EXPECT_EQ(read.rows[i].number, parsed.rows[i].number) << c.name << " row " << i;
      EXPECT_EQ(read.rows[i].cells, parsed.rows[i].cells) << c.name << " row " << i;
    }
  }
}

// Data files, tables and exports named in letters Windows-1251 lacks are used as named: a
// folder holding "été.txt" is read (it failed the whole analysis), and an export goes under
// its own name.
TEST(HostileInputs, NamesOutsideWindows1251AreUsedAsTheyAre) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "data");
  const std::string call = callLine("2024-03-05 09:00:00", 61, 101, "201", "1", "984951234567");
  writeBytes(dir.path() / "data" / "été.txt", crlf({call}));
  writeBytes(dir.path() / "data" / "東京.txt",
             crlf({callLine("2024-03-06 09:00:00", 61, 101, "201", "1", "984951234567")}));
  writeBytes(dir.path() / "料金.csv", "Префикс;Направление;Цена за минуту\r\n98;Москва;1,80\r\n");
  CallStore store;
  const LoadResult r = loadOk(store, {dir.file("data")});
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].path, dir.file("data/été.txt"));
  EXPECT_EQ(r.files[1].path, dir.file("data/東京.txt"));
  EXPECT_EQ(r.calls, 2u);
  TariffPlan plan;
  EXPECT_TRUE(plan.load(dir.file("料金.csv")).ok());
  ASSERT_TRUE(writeBytesToFile("x", dir.file("結果.csv")).ok());
  EXPECT_EQ(test::readBytes(dir.path() / "結果.csv"), "x");
  const LoadResult missing = store.load({dir.file("大阪.txt")});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(cp1251ToUtf8(missing.status.message()).find("\\u5927\\u962A.txt"), std::string::npos)
      << cp1251ToUtf8(missing.status.message());
}

// A text longer than a cell holds is cut there, the rest of the book is written, and the
// caller hears how many were cut.
TEST(HostileInputs, AnXlsxTextOverACellIsCutAndSaidSo) {
  if (!xlsxAvailable()) GTEST_SKIP() << "this build writes no XLSX";
  TempDir dir;
  std::string notice = "stale";
  ASSERT_TRUE(writeXlsx({oneTextTable("short")}, dir.file("short.xlsx"), &notice).ok());
  EXPECT_TRUE(notice.empty());
  ResultTable t = oneTextTable(std::string(40000, 'x'));
  t.rows.push_back({Cell::ofText(std::string(32767, 'y'))});
  t.rows.push_back({Cell::ofText(std::string(32768, 'z'))});
  const Status written = writeXlsx({t}, dir.file("long.xlsx"), &notice);
  ASSERT_TRUE(written.ok()) << cp1251ToUtf8(written.message());
  EXPECT_NE(cp1251ToUtf8(notice).find("32 767"), std::string::npos) << cp1251ToUtf8(notice);
  EXPECT_NE(cp1251ToUtf8(notice).find(": 2;"), std::string::npos) << cp1251ToUtf8(notice);
  EXPECT_EQ(test::readBytes(dir.path() / "long.xlsx").substr(0, 2), "PK");
}

}  // namespace
}  // namespace kordel::analysis
