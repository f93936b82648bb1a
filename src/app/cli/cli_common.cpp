#include "app/cli/cli_common.h"

#include <cstdio>
#include <ctime>

#include "app/cli/commands.h"
#include "collect/collector.h"
#include "files/data_file.h"
#include "files/file_path.h"
#include "files/text_codec.h"

namespace kordel::cli {
namespace {

// What the configuration loads found wrong, each on a line of its own; printed once.
void printConfigWarnings(Settings& settings) {
  for (const std::string& warning : settings.warnings) printError(warning);
  settings.warnings.clear();
}

std::FILE* gLog = nullptr;

}  // namespace

void logTo(std::FILE* log) { gLog = log; }

void printError(const std::string& cp1251Text) {
  char stamp[32] = "";
  std::FILE* out = gLog != nullptr ? gLog : stderr;
  if (gLog != nullptr) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  }
  // One write, so that lines of two threads do not mix.
  std::fprintf(out, "%s%s\n", stamp, cp1251ToUtf8(cp1251Text).c_str());
  std::fflush(out);
}

void printLine(const std::string& cp1251Text) {
  std::fprintf(stdout, "%s\n", cp1251ToUtf8(cp1251Text).c_str());
}

std::shared_ptr<PbxLink> makeLink(const std::optional<std::string>& port, int& exitCode) {
  auto link = std::make_shared<PbxLink>();
  Settings& settings = link->settings;
  if (port) {
    printConfigWarnings(settings);
    settings.portName = utf8ToCp1251(*port);
    return link;
  }
  // Only read: a missing or damaged "Kordel.cfg" is said and left as it is, and "KordelOut.cfg"
  // stays too (the window makes the file on its first run; a command never does).
  const int loaded = readPortConfig(settings);
  printConfigWarnings(settings);
  if (loaded == kConfigMissing) {
    printError(ru("Нет файла настроек Kordel.cfg в папке \"") +
               quotePath(settings.startDirectory) +
               ru("\": порт не выбран. Укажите порт (--port COM1, --port /dev/ttyUSB0) или "
                  "выберите его в окне программы Kordel (\"Настройки\")."));
    exitCode = kExitUsage;
    return nullptr;
  }
  if (loaded != kConfigOk) {
    printError(ru("Исключение при открытии/чтении файла конфигурации. Укажите порт (--port) или "
                  "выберите его заново в окне программы Kordel (\"Настройки\")."));
    exitCode = kExitUsage;
    return nullptr;
  }
  // Which device the port of the settings file stands for, since nothing on the command line
  // named it.
  const std::string target = portTarget(settings.portName);
  printError(ru("Порт из Kordel.cfg: ") + quoteForMessage(settings.portName) +
             (target == settings.portName ? std::string()
                                          : " (" + quoteForMessage(target) + ")") +
             ".");
  return link;
}

std::shared_ptr<PbxLink> makeReadingLink(const std::optional<std::string>& port,
                                         const std::optional<std::string>& dataFile,
                                         int& exitCode) {
  installStopHandlers(nullptr);
  auto link = makeLink(port, exitCode);
  if (!link) return nullptr;
  Settings& settings = link->settings;
  if (dataFile) settings.dataFileName = *dataFile;  // file names are taken as they are
  if (settings.dataFileName.empty()) {
    printError(ru("Не выбран файл для сохранения данных."));
    exitCode = kExitNoDataFile;
    return nullptr;
  }
  installStopHandlers(link.get());
  if (stopSignalled()) {
    exitCode = stoppedByHangUp() ? kExitFailed : kExitOk;
    return nullptr;
  }
  return link;
}

int connect(PbxLink& link) {
  const int opened = link.openPort(link.settings.portName);
  if (opened != kOk && opened != kPortAlreadyOpen) {
    printError(openFailedText(link));
    return kExitPortFailed;
  }
  try {
    if (link.queryStatus() < 0) {
      printError(faultText(link));
      return kExitNoAnswer;
    }
  } catch (const ECommError& e) {
    // The device went away while the PBX was being identified (unplugged, hung up).
    printPortError(e);
    return kExitNoAnswer;
  }
  return kExitOk;
}

void printPortError(const ECommError& e) { printError(portErrorText(e)); }

std::string clockText(const PbxClock& c) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", c.day, c.month, c.year,
                c.hour, c.minute, c.second);
  return buffer;
}

}  // namespace kordel::cli
