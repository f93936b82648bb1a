// Two processes appending to one data file (two PBXs pointed at one file by mistake): on a small
// tmpfs whose free space comes and goes each line must arrive whole or not at all, and every
// line an append reported as saved must be in the file exactly once (a third process keeps the
// disk nearly full, so that appends are cut short in the middle of a line and cut back, while
// the other writer goes on; needs root for the tmpfs, skipped otherwise). And each writer
// learns of the other.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/data_file.h"
#include "files/file_access.h"
#include "files/record_sink.h"
#include "files/text_codec.h"
#include "support/temp_dir.h"

namespace kordel {
namespace {

using test::TempDir;

// A line of the length of a call-record line, unique to its writer and number.
std::string lineOf(char writer, int number) {
  char head[16];
  std::snprintf(head, sizeof head, "%c%06d ", writer, number);
  return std::string(head) + std::string(68, static_cast<char>('a' + number % 26));
}

// A tmpfs of `kb` kilobytes mounted on `dir` for the life of the guard.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, int kb) : dir_(dir) {
    std::filesystem::create_directory(dir);
    const std::string options = "size=" + std::to_string(kb) + "k";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Takes whatever space is free in `dir`, holds it a moment, gives it back, until killed.
[[noreturn]] void fillAndFree(const std::string& dir) {
  const std::string filler = dir + "/filler";
  std::vector<char> block(512, 'f');
  for (unsigned round = 0;; ++round) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    ::usleep(300 + round % 7 * 150);
    ::unlink(filler.c_str());
    ::usleep(100 + round % 5 * 60);
  }
}

// Appends `count` lines of `writer` to `file`, through the durable appender (as a read does)
// and appendLines (as the title lines go) in turn, and writes the numbers of the lines reported
// saved to `report`, one a line.
[[noreturn]] void appendAll(char writer, const std::string& file, int count,
                            const std::string& report) {
  std::FILE* out = std::fopen(report.c_str(), "w");
  {
    DurableAppender appender;
    for (int i = 0; i < count; ++i) {
      const std::string line = lineOf(writer, i);
      bool saved = false;
      if (i % 2 == 0) {
        saved = appender.append(file, {line}) == kAppendOk && appender.waitDurable();
      } else {
        saved = appendLines(file, {line}) == kAppendOk;
      }
      if (saved && out != nullptr) std::fprintf(out, "%d\n", i);
    }
  }
  if (out != nullptr) std::fclose(out);
  ::_exit(0);
}

std::set<int> savedNumbers(const std::string& report) {
  std::set<int> numbers;
  std::ifstream in(report);
  for (int n = 0; in >> n;) numbers.insert(n);
  return numbers;
}

TEST(TwoWriters, TakeTurnsPerLineOnADiskThatFillsUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  // Room for the lines of both writers (2 x 2500 x 78 bytes) and a little more, which the
  // filler takes and gives back all the time.
  SmallDisk disk(dir.file("disk"), 448);
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs could not be mounted here";
  const std::string file = dir.file("disk") + "/calls.txt";
  constexpr int kLines = 2500;

  const pid_t filler = ::fork();
  ASSERT_GE(filler, 0);
  if (filler == 0) fillAndFree(dir.file("disk"));
  std::map<char, pid_t> writers;
  for (const char w : {'A', 'B'}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) appendAll(w, file, kLines, dir.file(std::string(1, w) + ".saved"));
    writers[w] = pid;
  }
  for (const auto& [w, pid] : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w;
  }
  ::kill(filler, SIGKILL);
  ::waitpid(filler, nullptr, 0);

  const std::string bytes = test::readBytes(file);
  std::map<std::string, int> seen;
  int wrong = 0;
  std::string firstWrong;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? bytes.size() : end + 2;
    const bool whole = line.size() == 76 && (line[0] == 'A' || line[0] == 'B') &&
                       line == lineOf(line[0], std::atoi(line.substr(1, 6).c_str()));
    if (whole) {
      ++seen[line];
    } else {
      if (wrong++ == 0) firstWrong = line;
    }
  }
  EXPECT_EQ(wrong, 0) << "lines no writer wrote, the first: \"" << firstWrong << "\"";
  int lost = 0, twice = 0, unreported = 0, savedCount = 0;
  for (const char w : {'A', 'B'}) {
    const std::set<int> saved = savedNumbers(dir.file(std::string(1, w) + ".saved"));
    savedCount += static_cast<int>(saved.size());
    for (int i = 0; i < kLines; ++i) {
      const auto found = seen.find(lineOf(w, i));
      const int times = found == seen.end() ? 0 : found->second;
      if (saved.count(i) != 0) {
        if (times == 0) ++lost;
        if (times > 1) ++twice;
      } else if (times > 0) {
        ++unreported;  // a failed append must leave nothing behind
      }
    }
  }
  EXPECT_EQ(lost, 0) << "lines reported saved and missing from the file";
  EXPECT_EQ(twice, 0) << "lines in the file more than once";
  EXPECT_EQ(unreported, 0) << "lines in the file whose append was reported failed";
  // The disk was full often enough for the case to mean something, and free often enough.
  EXPECT_GT(savedCount, kLines / 2);
  EXPECT_LT(savedCount, 2 * kLines);
  std::printf("two writers: %d of %d lines saved, %d wrong, %d lost\n", savedCount, 2 * kLines,
              wrong, lost);
}

// A process that appends to `file` and keeps its appender until told to go: a second writer.
class SecondWriter {
 public:
  explicit SecondWriter(const std::string& file) {
    if (::pipe(ready_) != 0 || ::pipe(go_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      DurableAppender appender;
      const bool ok =
          appender.append(file, {lineOf('B', 1)}) == kAppendOk && appender.waitDurable();
      const char seen = ok ? 'y' : 'n';
      if (::write(ready_[1], &seen, 1) != 1) ::_exit(1);
      char go = 0;
      if (::read(go_[0], &go, 1) != 1) ::_exit(1);
      // Tells whether it learnt of the first writer meanwhile, by its own next line.
      appender.append(file, {lineOf('B', 2)});
      appender.waitDurable();
      ::_exit(appender.takeOtherWriter() == ::getppid() ? 0 : 3);
    }
    char seen = 0;
    started_ = ::read(ready_[0], &seen, 1) == 1 && seen == 'y';
  }
  // Lets it append once more and end; its exit status (0: it had noticed the first writer).
  int finish() {
    const char go = 'g';
    if (::write(go_[1], &go, 1) != 1) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

 private:
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool started_ = false;
};

// A second process writing the same data file is noticed by each writer at its next line, once,
// and named (process id and program name); the writer's own appenders are not reported.
TEST(TwoWriters, EachWriterLearnsOfTheOtherOnce) {
  TempDir dir;
  const std::string file = dir.file("calls.txt");
  DurableAppender first;
  ASSERT_EQ(first.append(file, {lineOf('A', 1)}), kAppendOk);
  EXPECT_EQ(first.takeOtherWriter(), 0);
  DurableAppender sameProcess;  // another appender of this process: not another process
  ASSERT_EQ(sameProcess.append(file, {lineOf('A', 2)}), kAppendOk);
  EXPECT_EQ(sameProcess.takeOtherWriter(), 0);

  SecondWriter second(file);
  ASSERT_TRUE(second.started());
  ASSERT_EQ(first.append(file, {lineOf('A', 3)}), kAppendOk);
  EXPECT_EQ(first.takeOtherWriter(), second.pid());
  EXPECT_EQ(first.takeOtherWriter(), 0);  // said once
  ASSERT_EQ(first.append(file, {lineOf('A', 4)}), kAppendOk);
  EXPECT_EQ(first.takeOtherWriter(), 0);  // the same writer is not named again

  const std::string name = processName(second.pid());
  EXPECT_FALSE(name.empty());
  const std::string text = cp1251ToUtf8(otherWriterText(file, second.pid()));
  EXPECT_NE(text.find("пополняет и другой процесс (PID " + std::to_string(second.pid()) + ", " +
                      cp1251ToUtf8(name) + ")"),
            std::string::npos)
      << text;

  EXPECT_EQ(second.finish(), 0) << "the second writer did not learn of the first";
  ASSERT_EQ(first.append(file, {lineOf('A', 5)}), kAppendOk);
  EXPECT_EQ(first.takeOtherWriter(), 0);  // it is gone
  SecondWriter third(file);
  ASSERT_TRUE(third.started());
  ASSERT_EQ(first.append(file, {lineOf('A', 6)}), kAppendOk);
  EXPECT_EQ(first.takeOtherWriter(), third.pid());  // a new one is named again
  EXPECT_EQ(third.finish(), 0);
  first.waitDurable();
  const std::string bytes = test::readBytes(file);
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 10);  // A 1-6, B 1-2 twice
}

}  // namespace
}  // namespace kordel
