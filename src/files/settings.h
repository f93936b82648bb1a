// Files and formats: the program's settings and their two configuration files.
//
// "Kordel.cfg" is 30 raw bytes (port number, title option, 28 zeros); "KordelOut.cfg" is
// Windows-1251 text with the lines TARIF_FNAME=, REALTIME_FNAME= and AUTO=. Both live in the
// start directory (the current directory when the link was built); the operations name them
// by that directory, so they never depend on a later change of the current directory. The
// names in Settings are file names as the program keeps them (file_path.h); those of
// "KordelOut.cfg" are converted from and to Windows-1251 as the file is read and written.
//
// May use: the standard library and the text codec.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kordel {

inline constexpr const char* kPortConfigName = "Kordel.cfg";
inline constexpr const char* kOutputConfigName = "KordelOut.cfg";
inline constexpr int kPortConfigSize = 30;
// "KordelOut.cfg" holds three short lines; a larger file is not read.
inline constexpr std::size_t kMaxOutputConfigBytes = std::size_t{64} << 10;

// autostartMode values.
inline constexpr int kAutostartOff = 0;          // an AUTO= line with another value
inline constexpr int kAutostartNone = 1;         // no AUTO= line
inline constexpr int kAutostartContinuous = 2;   // "AUTOSTART_UNINTERRUPT"
inline constexpr int kAutostartReadOnce = 3;     // "AUTOSTART_1"

// Results of the configuration operations.
inline constexpr int kConfigOk = 1;
inline constexpr int kConfigException = -1;   // an error was caught inside the operation
inline constexpr int kConfigMissing = -2;     // loadOutputConfig: the file does not exist
inline constexpr int kConfigNotWritten = -2;  // save*: the file could be neither created nor opened
inline constexpr int kConfigNameNotWritable = -3;  // saveOutputConfig: a name Windows-1251 cannot
                                                   // hold; nothing written

struct Settings {
  std::string portName = "COM1";
  bool titleEnabled = true;
  std::string dataFileName;     // a file name (file_path.h)
  std::string realTimeLogName;  // a file name
  int autostartMode = kAutostartNone;
  std::string startDirectory;   // the current directory when the settings were made
  bool firstRun = false;
  // What the loads found wrong with the configuration files, for the user (Windows-1251, one
  // message each): a file that is not a regular file or is too large, a line of
  // "KordelOut.cfg" that holds no key. The command-line tool prints them; nothing else uses
  // them.
  std::vector<std::string> warnings;

  // Defaults, with startDirectory = the current directory.
  Settings();

  std::string portConfigPath() const;
  std::string outputConfigPath() const;
};

// Reads "KordelOut.cfg" (a leading UTF-8 byte-order mark is skipped). Returns kConfigOk, or
// kConfigMissing (dataFileName emptied) when the file cannot be opened, is not a regular file
// or is larger than kMaxOutputConfigBytes (the last two with a warning); a line that holds
// none of the keys adds a warning.
int loadOutputConfig(Settings& settings);
// Reads "Kordel.cfg", creating it with defaults (and setting firstRun) when it is missing or
// not 30 bytes long; a FIFO or device of that name is replaced the same way, with a warning.
// Returns kConfigOk or kConfigException.
int loadPortConfig(Settings& settings);
// Reads "Kordel.cfg" as loadPortConfig does, but leaves the disk as it is: the command-line
// tool and the collection service never make, repair or delete a configuration file. Returns
// kConfigOk, kConfigMissing when there is no such file, or kConfigException with a warning
// saying what is wrong with the file (not a regular file, not 30 bytes long, unreadable).
int readPortConfig(Settings& settings);
// Stores the port and title option in settings and "Kordel.cfg". Returns kConfigOk,
// kConfigException (e.g. the 4th character of the name is not a digit), or kConfigNotWritten
// (also when "Kordel.cfg" is a FIFO or device, which is left alone).
int savePortConfig(Settings& settings, const std::string& portName, bool titleEnabled);
// Rewrites "KordelOut.cfg" from the two names and settings.autostartMode; does not change the
// names in settings. Returns kConfigOk, kConfigNotWritten (also for a FIFO or device), or
// kConfigNameNotWritable when a name has a character Windows-1251 lacks (the file is left as
// it was: it cannot name that file).
int saveOutputConfig(const Settings& settings, const std::string& dataFileName,
                     const std::string& realTimeLogName);
// What the windows say when a chosen name cannot go into "KordelOut.cfg" (Windows-1251).
std::string nameNotWritableMessage(const std::string& path);

}  // namespace kordel
