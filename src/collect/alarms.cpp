/*
 * Turns what the reader learns into alarm events that fire only when an alarm's state changes.
 * AlarmMonitor keeps one active flag per AlarmKind, and every public method routes through set(),
 * so repeating a raise or a clear emits nothing. identified() first counts as an answer, then
 * judges the buffer fill and the clock skew. answered() and notAnswered() share lastAnswerMs_ to
 * measure silence. The helpers turn civil clock fields into seconds and into "dd.mm.yyyy hh:mm:ss"
 * text.
 */
#include "collect/alarms.h"

#include <cstdlib>
#include <ctime>

#include "files/civil_date.h"
#include "files/file_path.h"
#include "files/text_codec.h"

namespace kordel {

namespace {

// The day number from daysFromCivil times 86400, plus the time of day. Only differences of two
// results are used, so where day zero falls cancels out.
long long secondsOf(const PbxClock& c) {
  return daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

// Pads to two digits: 7 gives "07", 12 stays "12".
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

std::string clockText(const PbxClock& c) {
  return two(c.day) + "." + two(c.month) + "." + std::to_string(c.year) + " " + two(c.hour) + ":" +
         two(c.minute) + ":" + two(c.second);
}

}  // namespace

const char* alarmName(AlarmKind kind) {
  switch (kind) {
    case AlarmKind::kBufferFilling:
      return "buffer-filling";
    case AlarmKind::kBufferFull:
      return "buffer-full";
    case AlarmKind::kPbxSilent:
      return "pbx-silent";
    case AlarmKind::kDataFile:
      return "data-file";
    case AlarmKind::kClockSkew:
      return "clock";
    case AlarmKind::kDatabase:
      return "database";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

PbxClock computerClock() {
  // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 below.
  const std::tm local = localTime(std::time(nullptr));
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Positive when `b` is later: a at 12:00:00 and b at 12:07:30 on the same day give 450.
long long secondsBetween(const PbxClock& a, const PbxClock& b) {
  return secondsOf(b) - secondsOf(a);
}

void AlarmMonitor::set(AlarmKind kind, bool on, const std::string& text,
                       std::vector<AlarmEvent>& out) {
  // The enum value indexes active_, so its six slots match the six kinds in declaration order.
  bool& active = active_[static_cast<int>(kind)];
  // The edge trigger: an unchanged state adds no event, so a message's text is delivered only with
  // the change that carries it.
  if (active == on) return;
  active = on;
  out.push_back({kind, on, text});
}

std::vector<AlarmEvent> AlarmMonitor::identified(int recordsInBuffer, int capacity,
                                                 const PbxClock& pbx, const PbxClock& computer,
                                                 std::uint64_t nowMs) {
  // A successful identification means the PBX answered, so any pbx-silent clear comes first in the
  // returned list.
  std::vector<AlarmEvent> out = answered(nowMs);
  const int waiting = recordsInBuffer < 0 ? 0 : recordsInBuffer;
  const std::string fill =
      ru("В буфере АТС ") + std::to_string(waiting) + ru(" записей из ") + std::to_string(capacity);
  // With no known capacity, both buffer alarms keep whatever state they had.
  if (capacity > 0) {
    const bool full = waiting >= capacity;
    // Compares without division, widened to avoid overflow: with 40 of 50 records and fillPercent
    // 80, 4000 >= 4000 raises the alarm.
    const bool filling = static_cast<long long>(waiting) * 100 >=
                         static_cast<long long>(thresholds_.fillPercent) * capacity;
    set(AlarmKind::kBufferFilling, filling,
        filling ? fill + ru(": буфер почти заполнен, звонки скоро начнут теряться.") : fill + ".",
        out);
    set(AlarmKind::kBufferFull, full,
        full ? fill + ru(": буфер заполнен, новые звонки теряются.") : fill + ".", out);
  }
  // Positive when the PBX runs ahead. With 5 minutes the limit is 300 s: a skew of exactly 300
  // stays clear. The minutes shown are truncated, so 359 s reads as 5.
  const long long skew = secondsBetween(computer, pbx);
  const bool off = std::llabs(skew) > static_cast<long long>(thresholds_.clockSkewMinutes) * 60;
  set(AlarmKind::kClockSkew, off,
      ru("Часы АТС ") + clockText(pbx) + ru(", часы компьютера ") + clockText(computer) +
          (off ? ru(": расходятся на ") + std::to_string(std::llabs(skew) / 60) + ru(" мин.")
               : "."),
      out);
  return out;
}

std::vector<AlarmEvent> AlarmMonitor::answered(std::uint64_t nowMs) {
  std::vector<AlarmEvent> out;
  lastAnswerMs_ = nowMs;
  set(AlarmKind::kPbxSilent, false, ru("АТС снова отвечает."), out);
  return out;
}

std::vector<AlarmEvent> AlarmMonitor::notAnswered(std::uint64_t nowMs) {
  std::vector<AlarmEvent> out;
  // With no answer seen yet, the silence counts from this first failure, so the alarm cannot fire
  // at once.
  if (!lastAnswerMs_) lastAnswerMs_ = nowMs;  // silent from the start: counted from now
  const std::uint64_t silentMs = nowMs - *lastAnswerMs_;
  // With 15 minutes the limit is 900000 ms and must be exceeded. Once the alarm is raised, later
  // calls emit nothing, so the minute count is the one from the first raise.
  if (silentMs > static_cast<std::uint64_t>(thresholds_.silentMinutes) * 60000u) {
    set(AlarmKind::kPbxSilent, true,
        ru("АТС не отвечает уже ") + std::to_string(silentMs / 60000) + ru(" мин."), out);
  }
  return out;
}

std::vector<AlarmEvent> AlarmMonitor::dataFileWritten() {
  std::vector<AlarmEvent> out;
  set(AlarmKind::kDataFile, false, ru("Файл данных снова принимает записи."), out);
  return out;
}

std::vector<AlarmEvent> AlarmMonitor::dataFileFailed(const std::string& fileName) {
  std::vector<AlarmEvent> out;
  set(AlarmKind::kDataFile, true,
      ru("Не удается записать файл данных ") + quotePath(fileName) +
          ru("; записи остаются в буфере АТС."),
      out);
  return out;
}

}  // namespace kordel
