// kordel-cli: starting and ending the administrator's alarm command. alarm_process_posix.cpp
// (/bin/sh -c, in a process group of its own) and alarm_process_win32.cpp (cmd.exe /c, in a job
// object of its own), picked by the build.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kordel::cli {

// A running alarm command: the interpreter and whatever it starts.
struct AlarmProcess {
  std::intptr_t process = 0;  // the process id (POSIX) or the process handle (Windows)
  std::intptr_t group = 0;    // the process group id (POSIX) or the job handle (Windows)
};

// Starts `command` (UTF-8) through the system's command interpreter without waiting for it. Its
// environment is this process's, without any variable whose name begins with KORDEL_ALARM_,
// plus `variables` (name, UTF-8 value). False when it could not be started.
bool startAlarmCommand(const std::string& command,
                       const std::vector<std::pair<std::string, std::string>>& variables,
                       AlarmProcess& started);

// True once the interpreter has ended; it is then collected (a zombie no more on POSIX).
bool alarmCommandEnded(AlarmProcess& p);

// Ends the command and whatever it started that still runs: asks them to end (SIGTERM to the
// process group), or with `force` ends them at once (SIGKILL). On Windows both terminate the
// job.
void endAlarmCommand(AlarmProcess& p, bool force);

// Lets go of what is kept of an ended command (its handles on Windows; nothing on POSIX).
void releaseAlarmCommand(AlarmProcess& p);

}  // namespace kordel::cli
