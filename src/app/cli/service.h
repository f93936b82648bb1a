// kordel-cli service: the collection service registered with the Windows service manager
// (service_win32.cpp); on other systems the command only says it is for Windows
// (service_posix.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kordel::cli {

// Runs the collect command with these options (UTF-8, without "collect"); with checkOnly, only
// parses them (0: they are right; otherwise the exit status after the message).
using CollectRunner = std::function<int(const std::vector<std::string>& args, bool checkOnly)>;

// kordel-cli service ACTION...: `words` are the words after "service".
int runService(const std::vector<std::string>& words, const CollectRunner& collect);

// A stop from the service manager: the collection ends as on SIGTERM (stop_signals_*.cpp).
void requestServiceStop();

}  // namespace kordel::cli
