// kordel-cli: alarms on stderr and, when asked for, through a command of the administrator's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/alarm_process.h"
#include "collect/alarms.h"

namespace kordel::cli {

// Command-line options of the alarms (read --continuous and collect).
struct AlarmOptions {
  std::string command;      // UTF-8, run through /bin/sh -c (cmd.exe /c on Windows); empty: none
  int timeoutSeconds = 60;  // how long the command may run before it is ended
  AlarmThresholds thresholds;
};

// Prints "ALARM raised <name>: <text>" or "ALARM cleared <name>: <text>" on stderr and runs
// the alarm command, if any, without waiting for it, with KORDEL_ALARM_KIND (the name),
// KORDEL_ALARM_STATE ("raised" or "cleared") and KORDEL_ALARM_TEXT (UTF-8) in its environment.
// The monitor raises each kind once until it clears, so the command runs at most once per kind
// until then.
//
// A command never holds the program back: one that runs longer than its time limit is ended,
// with everything it started (its process group; its job on Windows), and said so; when the
// reporter goes (the program stops), commands still running get what is left of 2 s and are
// then ended the same way. A thread of the reporter's own watches them. report() may be called
// from any thread (the reader's, the database inserter's).
class AlarmReporter {
 public:
  explicit AlarmReporter(std::string command, int timeoutSeconds = 60);
  ~AlarmReporter();
  AlarmReporter(const AlarmReporter&) = delete;
  AlarmReporter& operator=(const AlarmReporter&) = delete;

  void report(const AlarmEvent& event);

 private:
  struct Running {
    AlarmProcess process;
    std::uint64_t startedAt = 0;
    std::uint64_t endingSince = 0;  // when it was asked to end (0: not yet)
  };
  // Collects the commands that ended, asks those started before `startedBefore` (tickCount) to
  // end, and ends at once those asked a second ago or more. Returns how many it asked now.
  // Called with mutex_ held.
  int tend(std::uint64_t startedBefore);
  void watch();

  std::string command_;
  std::uint64_t limitMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Running> running_;
  bool stopping_ = false;
  std::thread watcher_;  // started with the first command
};

}  // namespace kordel::cli
