/*
 * Prepares a link at start-up: loads its port configuration, reports a failed load and a first
 * run, and on a first run deletes the output configuration file.
 */
#include "collect/start_up.h"

#include <filesystem>
#include <system_error>

#include "files/file_path.h"

namespace kordel {

StartUp startUp(PbxLink& link) {
  StartUp result;
  result.configFailed = link.loadPortConfig() != kConfigOk;
  result.firstRun = link.settings.firstRun;
  if (result.firstRun) {
    std::error_code error;
    // The error_code overload reports a failure instead of throwing, and its result is ignored.
    std::filesystem::remove(fsPath(link.settings.outputConfigPath()), error);
  }
  return result;
}

bool realTimeSupported(const PbxLink& link) { return link.model.find("QTR") != std::string::npos; }

}  // namespace kordel
