/*
 * Runs a test job in a forked child and has the parent poll it every 5 ms, reading the child's
 * resident size from /proc/PID/status and checking a steady-clock deadline. The first overrun
 * kills the child with SIGKILL and reaps it. rssKb also serves residentKb for the calling process,
 * and makeSparseFile sizes a new file with ftruncate and writes no data.
 */
#include "support/watched.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace kordel::test {

namespace {

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    // Skips the rest of the line, up to 4096 characters, so the next read starts at the next key;
    // -1 means no VmRSS: line was found.
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

}  // namespace

int runWatched(const std::function<bool()>& job, long limitKb, int seconds, long* peakKb) {
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(job() ? 0 : 1);
  long peak = 0;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    const long rss = rssKb(child);
    peak = std::max(peak, rss);
    // Checked after each sample, so the recorded peak includes the sample that broke the limit;
    // either overrun returns -1, apart from the job's 0/1 statuses and -3 for a child ended by a
    // signal.
    if (rss > limitKb || std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      *peakKb = peak;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *peakKb = peak;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

long residentKb() { return rssKb(::getpid()); }

void makeSparseFile(const std::string& path, long long bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool sized = ::ftruncate(fd, bytes) == 0;
  ::close(fd);
  if (!sized) throw std::runtime_error("cannot size " + path);
}

}  // namespace kordel::test
