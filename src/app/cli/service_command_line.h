// kordel-cli service: the Windows service's own command line, built and taken apart without any
// Windows call, so that every platform's tests see it.
//
//   kordel-cli service install [--name NAME] [--dir FOLDER] [collect options...]
//   kordel-cli service remove  [--name NAME]
//   kordel-cli service run     --name NAME --dir FOLDER [collect options...]
//
// --name and --dir come first; everything after them is the collect command's options, which
// the service manager hands back to `service run` word for word.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kordel::cli {

// The name a service gets when none is given.
inline constexpr const char* kDefaultServiceName = "Kordel";
// The service's log, in its working folder.
inline constexpr const char* kServiceLogName = "kordel-service.log";

struct ServiceCommand {
  std::string action;  // install | remove | run
  std::string name = kDefaultServiceName;
  std::optional<std::string> folder;      // UTF-8
  std::vector<std::string> collectArgs;   // UTF-8, as given
  std::string error;                      // UTF-8; not empty: the command line is wrong
};

// Takes apart the words after "service".
ServiceCommand parseServiceCommand(const std::vector<std::string>& words);

// Whether `name` can name a service and the folder of its data: 1 to 80 characters (bytes of
// UTF-8), none of them a control character or one of \ / : * ? " < > |, not "." or "..",
// and no space at either end.
bool validServiceName(const std::string& name);

// One argument as the Microsoft C runtime and CommandLineToArgvW read it back: as it is when it
// has no blank and no quote, otherwise in quotes, with the backslashes before a quote and at the
// end doubled and every quote escaped.
std::string quoteWindowsArgument(const std::string& word);
// The words joined into one command line, each quoted as needed.
std::string windowsCommandLine(const std::vector<std::string>& words);

// The command line the service manager starts: PROGRAM service run --name NAME --dir FOLDER
// followed by the collect options.
std::string serviceRunCommandLine(const std::string& program, const std::string& name,
                                  const std::string& folder,
                                  const std::vector<std::string>& collectArgs);

// The usage of kordel-cli service (UTF-8).
std::string serviceUsage();

}  // namespace kordel::cli
