// Whether two names are one file: the guard that keeps a report off its own data file.
#include "files/file_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files/text_codec.h"
#include "support/temp_dir.h"

namespace kordel {
namespace {

using test::TempDir;
using test::writeBytes;

TEST(SameFileTest, KnowsAFileByAnyOfItsNames) {
  TempDir dir;
  const std::string data = dir.file("data.txt");
  writeBytes(data, "calls\r\n");
  writeBytes(dir.file("copy.txt"), "calls\r\n");
  // The symbolic link, the hard link and the copy all lead to the bytes "calls\r\n". Only the
  // links are the same file, so sameFile must go by the file's identity and not by its contents.
  std::filesystem::create_symlink(data, dir.file("link.txt"));
  std::filesystem::create_hard_link(data, dir.file("hard.txt"));
  std::filesystem::create_directory(dir.path() / "Отчеты");
  writeBytes(dir.path() / "Отчеты" / "d.txt", "x");
  std::filesystem::create_symlink(dir.path() / "Отчеты" / "d.txt", dir.file("cyr.txt"));
  const struct {
    const char* name;
    std::string other;
    bool same;
  } cases[] = {
      {"the same name", data, true},
      {"another spelling", dir.str() + "/./sub/../data.txt", true},
      {"a symbolic link", dir.file("link.txt"), true},
      {"a hard link", dir.file("hard.txt"), true},
      {"a copy", dir.file("copy.txt"), false},
      {"a file that does not exist", dir.file("new.txt"), false},
      {"the folder", dir.str(), false},
  };
  // The "another spelling" case passes through sub, and that folder exists from here on, before
  // any comparison is made.
  std::filesystem::create_directory(dir.path() / "sub");
  for (const auto& c : cases) {
    EXPECT_EQ(sameFile(data, c.other), c.same) << c.name;
    // Both argument orders are checked, so the answer must not depend on which name comes first.
    EXPECT_EQ(sameFile(c.other, data), c.same) << c.name << ", the other way round";
  }
  // Equal strings alone are not enough: a name with no file behind it does not match even itself.
  EXPECT_FALSE(sameFile(dir.file("new.txt"), dir.file("new.txt"))) << "nothing is no file";
  // Cyrillic names reach the file system as they are.
  EXPECT_TRUE(sameFile(dir.str() + "/Отчеты/d.txt", dir.file("cyr.txt")));
}

}  // namespace
}  // namespace kordel
