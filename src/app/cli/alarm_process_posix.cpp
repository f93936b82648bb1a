// The alarm command on POSIX: posix_spawn of /bin/sh -c in a process group of its own, so
// that the shell and everything it starts can be ended together; collected with waitpid.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "app/cli/alarm_process.h"

extern char** environ;

namespace kordel::cli {

bool startAlarmCommand(const std::string& command,
                       const std::vector<std::pair<std::string, std::string>>& variables,
                       AlarmProcess& started) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KORDEL_ALARM_", 13) != 0) env.emplace_back(*e);
  }
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string shell = "/bin/sh", dashC = "-c", text = command;
  char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  // Its own process group (the shell's id), which kill(-group) reaches whole; a terminal's
  // Ctrl+C no longer reaches it, since this program ends it itself.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const bool ok = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, envp.data()) == 0;
  posix_spawnattr_destroy(&attributes);
  if (!ok) return false;
  started.process = pid;
  started.group = pid;
  return true;
}

bool alarmCommandEnded(AlarmProcess& p) {
  if (p.process == 0) return true;
  const pid_t done = waitpid(static_cast<pid_t>(p.process), nullptr, WNOHANG);
  if (done == 0) return false;
  p.process = 0;  // collected (or not a child of this process any more)
  return true;
}

void endAlarmCommand(AlarmProcess& p, bool force) {
  if (p.group > 0) ::kill(-static_cast<pid_t>(p.group), force ? SIGKILL : SIGTERM);
}

void releaseAlarmCommand(AlarmProcess& p) { p = AlarmProcess{}; }

}  // namespace kordel::cli
