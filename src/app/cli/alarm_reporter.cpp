#include "app/cli/alarm_reporter.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "app/cli/cli_common.h"
#include "files/text_codec.h"
#include "link/serial_port.h"

namespace kordel::cli {

namespace {

// A command asked to end that still runs this much later is ended at once.
constexpr std::uint64_t kForceAfterMs = 1000;
// How long commands still running when the program stops may go on before they are ended.
constexpr std::uint64_t kStopGraceMs = 2000;
// How long the stop waits, past that, for the ended commands to be gone.
constexpr std::uint64_t kStopGiveUpMs = kStopGraceMs + kForceAfterMs + 1000;
constexpr auto kWatchStep = std::chrono::milliseconds(100);

}  // namespace

AlarmReporter::AlarmReporter(std::string command, int timeoutSeconds)
    : command_(std::move(command)),
      limitMs_(static_cast<std::uint64_t>(std::max(timeoutSeconds, 1)) * 1000) {}

AlarmReporter::~AlarmReporter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  // The stop is not held back by a command: what still runs gets what is left of the grace,
  // then is ended. Only this thread is left, but tend expects the lock.
  std::unique_lock lock(mutex_);
  const std::uint64_t stoppedAt = tickCount();
  int ended = 0;
  while (!running_.empty() && tickCount() - stoppedAt < kStopGiveUpMs) {
    const bool graceOver = tickCount() - stoppedAt >= kStopGraceMs;
    ended += tend(graceOver ? std::numeric_limits<std::uint64_t>::max() : 0);
    if (running_.empty()) break;
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  // A command that outlasts even that (a process the system cannot end at once) is let go.
  for (Running& r : running_) releaseAlarmCommand(r.process);
  running_.clear();
  lock.unlock();
  if (ended > 0) {
    printError(ru("Команда оповещения не завершилась к остановке программы и остановлена: ") +
               quoteForMessage(utf8ToCp1251(command_)));
  }
}

void AlarmReporter::report(const AlarmEvent& event) {
  const std::string state = event.raised ? "raised" : "cleared";
  printError("ALARM " + state + " " + alarmName(event.kind) + ": " + event.text);
  if (command_.empty()) return;
  AlarmProcess started;
  if (!startAlarmCommand(command_,
                         {{"KORDEL_ALARM_KIND", alarmName(event.kind)},
                          {"KORDEL_ALARM_STATE", state},
                          {"KORDEL_ALARM_TEXT", cp1251ToUtf8(event.text)}},
                         started)) {
    printError(ru("Не удалось запустить команду оповещения: ") + utf8ToCp1251(command_));
    return;
  }
  std::lock_guard lock(mutex_);
  running_.push_back(Running{started, tickCount(), 0});
  if (!watcher_.joinable()) watcher_ = std::thread([this] { watch(); });
}

int AlarmReporter::tend(std::uint64_t startedBefore) {
  const std::uint64_t now = tickCount();
  int asked = 0;
  for (auto it = running_.begin(); it != running_.end();) {
    if (alarmCommandEnded(it->process)) {
      releaseAlarmCommand(it->process);
      it = running_.erase(it);
      continue;
    }
    if (it->endingSince == 0 && it->startedAt < startedBefore) {
      endAlarmCommand(it->process, false);
      it->endingSince = now;
      ++asked;
    } else if (it->endingSince != 0 && now - it->endingSince >= kForceAfterMs) {
      endAlarmCommand(it->process, true);
    }
    ++it;
  }
  return asked;
}

void AlarmReporter::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::uint64_t now = tickCount();
    const int asked = tend(now > limitMs_ ? now - limitMs_ : 0);
    if (asked > 0) {
      lock.unlock();
      printError(ru("Команда оповещения работала дольше ") + std::to_string(limitMs_ / 1000) +
                 ru(" с и остановлена: ") + quoteForMessage(utf8ToCp1251(command_)));
      lock.lock();
      continue;
    }
    changed_.wait_for(lock, kWatchStep, [this] { return stopping_; });
  }
}

}  // namespace kordel::cli
