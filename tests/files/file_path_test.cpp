// File names: Unicode from end to end. Names the command line, a folder listing or a window
// gives never pass through Windows-1251; only a name kept in a Windows-1251 file is converted,
// and one that file cannot hold is refused.
#include "files/file_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "files/file_access.h"
#include "files/settings.h"
#include "files/text_codec.h"
#include "support/temp_dir.h"

namespace kordel {
namespace {

using test::readBytes;
using test::TempDir;

// Every name directly in `dir`, sorted.
std::vector<std::string> namesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilePath, KordelOutCfgNamesConvertBothWaysOrAreRefused) {
  const struct {
    const char* name;        // UTF-8, as the program keeps it
    bool fits;               // Windows-1251 holds every letter
    const char* cp1251 = "";  // its bytes there
  } cases[] = {
      {"calls.txt", true, "calls.txt"},
      {"C:\\Данные\\звонки 2004.txt", true, "C:\\\xC4\xE0\xED\xED\xFB\xE5\\\xE7\xE2\xEE\xED\xEA\xE8 2004.txt"},
      {"Ёлки №5.txt", true, "\xA8\xEB\xEA\xE8 \xB9\x35.txt"},
      {"東京.txt", false},
      {"été.txt", false},    // é is not in Windows-1251
      {"Ω-log.txt", false},
      {"\xFF\xFE.txt", false},  // not UTF-8 at all
  };
  for (const auto& c : cases) {
    const std::optional<std::string> kept = pathToCp1251(c.name);
    ASSERT_EQ(kept.has_value(), c.fits) << c.name;
    if (!c.fits) continue;
    EXPECT_EQ(*kept, c.cp1251) << c.name;
    EXPECT_EQ(pathFromCp1251(*kept), c.name) << c.name;
  }
}

TEST(FilePath, MessagesShowEveryNameWithoutLosingIt) {
  const struct {
    std::string name;
    std::string shown;  // UTF-8 of the Windows-1251 message text
  } cases[] = {
      {"звонки.txt", "звонки.txt"},
      {"東京.txt", "\\u6771\\u4EAC.txt"},
      {"大阪.txt", "\\u5927\\u962A.txt"},
      {"été.txt", "\\u00E9t\\u00E9.txt"},
      {"a\x1B[2Jb\x07.txt", "a\\x1B[2Jb\\x07.txt"},
      {"bad\xFF.txt", "bad\\xFF.txt"},
      {"emoji\xF0\x9F\x93\x9E.txt", "emoji\\U0001F4DE.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp1251ToUtf8(quotePath(c.name)), c.shown) << c.name;
  // Cut after the limit, between two characters, never inside one.
  const std::string cut = quotePath(std::string(9, 'x') + "東京", 10);
  EXPECT_EQ(cp1251ToUtf8(cut), "xxxxxxxxx...");
  EXPECT_EQ(quotePath(std::string(500, 'n')).size(), kMessageQuoteLimit + 3);
}

TEST(FilePath, ANameWithANulByteNamesNoFile) {
  const std::string withNul("calls.txt\0.evil", 15);
  EXPECT_FALSE(isFileName(withNul));
  EXPECT_FALSE(isFileName(""));
  EXPECT_TRUE(fsPath(withNul).empty());
  EXPECT_EQ(openRegularFile(withNul, FileMode::Write).file, nullptr);
  EXPECT_EQ(appendLines(withNul, {"a"}), kAppendFailed);
}

// Two PBXs whose data files are named in letters Windows-1251 lacks write two files, each under
// its own name; before, both names became "??.txt" and the calls of both went into it.
TEST(FilePath, DataFilesNamedOutsideWindows1251StayApart) {
  TempDir dir;
  const std::string tokyo = dir.file("東京.txt");
  const std::string osaka = dir.file("大阪.txt");
  ASSERT_EQ(appendLines(tokyo, {"tokyo call"}), kAppendOk);
  ASSERT_EQ(appendLines(osaka, {"osaka call"}), kAppendOk);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"大阪.txt", "東京.txt"}));
  EXPECT_EQ(readBytes(dir.path() / "東京.txt"), "tokyo call\r\n");
  EXPECT_EQ(readBytes(dir.path() / "大阪.txt"), "osaka call\r\n");
  EXPECT_EQ(lastCallLine(tokyo), "tokyo call");
  EXPECT_FALSE(sameFile(tokyo, osaka));
  EXPECT_TRUE(sameFile(tokyo, dir.str() + "/./東京.txt"));
  std::string bytes;
  EXPECT_EQ(readRegularFile(osaka, 100, bytes).status, FileContents::Ok);
  EXPECT_EQ(bytes, "osaka call\r\n");
}

// A name that "KordelOut.cfg" cannot hold is refused there, and the file keeps what it held;
// a Cyrillic one is written in Windows-1251 as always and read back as the same name.
TEST(FilePath, KordelOutCfgRefusesANameItCannotHold) {
  TempDir dir;
  Settings settings;
  settings.startDirectory = dir.str();
  ASSERT_EQ(saveOutputConfig(settings, dir.file("звонки.txt"), "rt.log"), kConfigOk);
  const std::string before = readBytes(settings.outputConfigPath());
  EXPECT_NE(before.find("TARIF_FNAME=" + utf8ToCp1251(dir.file("звонки.txt")) + "\r\n"),
            std::string::npos);
  EXPECT_NE(saveOutputConfig(settings, dir.file("東京.txt"), "rt.log"), kConfigOk);
  EXPECT_NE(saveOutputConfig(settings, dir.file("calls.txt"), "été.log"), kConfigOk);
  EXPECT_EQ(readBytes(settings.outputConfigPath()), before);
  EXPECT_EQ(before.find('?'), std::string::npos);

  Settings loaded;
  loaded.startDirectory = dir.str();
  ASSERT_EQ(loadOutputConfig(loaded), kConfigOk);
  EXPECT_EQ(loaded.dataFileName, dir.file("звонки.txt"));
  ASSERT_EQ(appendLines(loaded.dataFileName, {"call"}), kAppendOk);
  EXPECT_EQ(readBytes(dir.path() / "звонки.txt"), "call\r\n");
  const std::string message = cp1251ToUtf8(nameNotWritableMessage(dir.file("東京.txt")));
  EXPECT_NE(message.find("\\u6771\\u4EAC.txt"), std::string::npos) << message;
  EXPECT_NE(message.find("Windows-1251"), std::string::npos) << message;
}

}  // namespace
}  // namespace kordel
