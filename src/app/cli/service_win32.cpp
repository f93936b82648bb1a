// kordel-cli service on Windows: the collect command registered with the service manager.
//
// `service install` creates an own-process service, started automatically with the system, as
// LocalSystem, restarted a minute after a failure, whose command line is `kordel-cli.exe service
// run --name NAME --dir FOLDER` and the collect options. `service run` is what the manager
// starts: it hands the process to the manager (StartServiceCtrlDispatcher), works in FOLDER
// (KordelOut.cfg, Kordel.cfg and relative data file names are found there) and writes the lines
// the console would show to FOLDER\kordel-service.log, each with the date and time. A stop or
// the system's shut-down ends the collection as Ctrl+C does: the record in hand is finished, the
// log's last line is "Сбор данных остановлен...", and the manager is told exit code 0.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "app/cli/cli_common.h"
#include "app/cli/commands.h"
#include "app/cli/console.h"
#include "app/cli/service.h"
#include "app/cli/service_command_line.h"
#include "files/text_codec.h"

namespace kordel::cli {
namespace {

// How long `service remove` waits for a running service to stop.
constexpr DWORD kStopWaitMs = 60000;

std::string fromWide(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(bytes - 1));
  return out;
}

// A UTF-8 message on stderr.
void say(const std::string& utf8) { printError(utf8ToCp1251(utf8)); }

// What a failed call of the service manager means, and what to do.
std::string whyFailed(DWORD error, const std::string& name) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return "нет прав на управление службами. Запустите командную строку от имени "
             "администратора.";
    case ERROR_SERVICE_EXISTS:
    case ERROR_DUPLICATE_SERVICE_NAME:
      return "служба \"" + name + "\" уже зарегистрирована. Удалите ее (kordel-cli service "
             "remove --name " + name + ") или выберите другое имя (--name).";
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return "служба \"" + name + "\" не зарегистрирована.";
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return "служба \"" + name + "\" уже удаляется; закройте окно \"Службы\" и повторите.";
    default:
      return "ошибка Windows " + std::to_string(error) + ".";
  }
}

struct Handle {
  SC_HANDLE h = nullptr;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) CloseServiceHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::wstring programPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring fullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(written);
  return out;
}

// ProgramData\Kordel\NAME.
std::wstring defaultFolder(const std::string& name) {
  PWSTR data = nullptr;
  std::wstring base;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &data) == S_OK) base = data;
  CoTaskMemFree(data);
  if (base.empty()) base = L"C:\\ProgramData";
  return base + L"\\Kordel\\" + utf8ToWide(name);
}

int install(const ServiceCommand& c, const CollectRunner& collect) {
  // The collect options are checked now, not when the service first starts.
  if (const int rc = collect(c.collectArgs, true); rc != kExitOk) return rc;
  const std::wstring folder = c.folder ? fullPath(utf8ToWide(*c.folder)) : defaultFolder(c.name);
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
    say("kordel-cli service install: не удалось создать папку службы \"" + fromWide(folder) +
        "\" (ошибка Windows " + std::to_string(made) + "). Укажите другую папку (--dir).");
    return kExitDataFileFailed;
  }
  const std::string line =
      serviceRunCommandLine(fromWide(programPath()), c.name, fromWide(folder), c.collectArgs);
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.h == nullptr) {
    say("kordel-cli service install: " + whyFailed(GetLastError(), c.name));
    return kExitFailed;
  }
  const std::wstring name = utf8ToWide(c.name);
  const std::wstring display = L"Kordel: сбор звонков (" + name + L")";
  Handle service(CreateServiceW(manager.h, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                utf8ToWide(line).c_str(), nullptr, nullptr, nullptr, nullptr,
                                nullptr));
  if (service.h == nullptr) {
    say("kordel-cli service install: " + whyFailed(GetLastError(), c.name));
    return kExitFailed;
  }
  std::wstring about = L"Собирает звонки АТС ORVANEX в файл данных; журнал: " + folder + L"\\" +
                       utf8ToWide(kServiceLogName);
  SERVICE_DESCRIPTIONW description{about.data()};
  ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
  // After a failure (an exit code other than 0) the manager starts it again in a minute, as
  // systemd's Restart=on-failure does on Linux. Where the manager cannot, it is said only.
  SC_ACTION restart[3] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000},
                          {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 86400;
  failure.cActions = 3;
  failure.lpsaActions = restart;
  if (!ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    say("Перезапуск службы после сбоя не настроен (ошибка Windows " +
        std::to_string(GetLastError()) + "); настройте его в окне \"Службы\", вкладка "
        "\"Восстановление\".");
  }
  std::cout << "Служба \"" << c.name << "\" зарегистрирована, запуск автоматический.\n"
            << "Рабочая папка: " << fromWide(folder) << "\n"
            << "Журнал: " << fromWide(folder) << "\\" << kServiceLogName << "\n"
            << "Запустите ее сейчас: net start " << quoteWindowsArgument(c.name) << "\n";
  return kExitOk;
}

int remove(const ServiceCommand& c) {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.h == nullptr) {
    say("kordel-cli service remove: " + whyFailed(GetLastError(), c.name));
    return kExitFailed;
  }
  Handle service(OpenServiceW(manager.h, utf8ToWide(c.name).c_str(),
                              SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (service.h == nullptr) {
    const DWORD error = GetLastError();
    say("kordel-cli service remove: " + whyFailed(error, c.name));
    return error == ERROR_SERVICE_DOES_NOT_EXIST ? kExitUsage : kExitFailed;
  }
  SERVICE_STATUS status{};
  if (QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    say("Остановка службы \"" + c.name + "\"...");
    ControlService(service.h, SERVICE_CONTROL_STOP, &status);
    const ULONGLONG until = GetTickCount64() + kStopWaitMs;
    while (QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           GetTickCount64() < until) {
      Sleep(200);
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
      say("Служба \"" + c.name + "\" не остановилась за " + std::to_string(kStopWaitMs / 1000) +
          " с; она будет удалена, когда остановится.");
    }
  }
  if (!DeleteService(service.h)) {
    say("kordel-cli service remove: " + whyFailed(GetLastError(), c.name));
    return kExitFailed;
  }
  std::cout << "Служба \"" << c.name << "\" удалена; файлы ее рабочей папки остались.\n";
  return kExitOk;
}

// --- service run: the process the service manager started.

ServiceCommand gCommand;
const CollectRunner* gCollect = nullptr;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};
std::mutex gStatusLock;  // the control handler reports from a thread of its own

void report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
  const std::lock_guard<std::mutex> hold(gStatusLock);
  gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  gStatus.dwCurrentState = state;
  gStatus.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  gStatus.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  gStatus.dwServiceSpecificExitCode = exitCode;
  gStatus.dwWaitHint = waitHint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    gStatus.dwCheckPoint = 0;
  } else {
    ++gStatus.dwCheckPoint;
  }
  SetServiceStatus(gStatusHandle, &gStatus);
}

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The record in hand is finished first: a pass ends within the link's time-outs.
      report(SERVICE_STOP_PENDING, NO_ERROR, 30000);
      requestServiceStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  gStatusHandle = RegisterServiceCtrlHandlerExW(utf8ToWide(gCommand.name).c_str(), onControl, nullptr);
  if (gStatusHandle == nullptr) return;
  report(SERVICE_START_PENDING, NO_ERROR, 10000);
  // Without its folder or its log the service cannot say anything but its exit code:
  // 6 (the folder), 9 (the log), shown by "sc query" and the "Services" window.
  if (!SetCurrentDirectoryW(utf8ToWide(*gCommand.folder).c_str())) {
    report(SERVICE_STOPPED, kExitDataFileFailed);
    return;
  }
  // The log in the working folder: a service has no standard streams of its own.
  std::FILE* log = _wfopen(utf8ToWide(kServiceLogName).c_str(), L"ab");
  if (log == nullptr) {
    report(SERVICE_STOPPED, kExitWriteFailed);
    return;
  }
  logTo(log);
  report(SERVICE_RUNNING);
  const int rc = (*gCollect)(gCommand.collectArgs, false);
  logTo(nullptr);
  std::fclose(log);
  report(SERVICE_STOPPED, static_cast<DWORD>(rc));
}

int run(const ServiceCommand& c, const CollectRunner& collect) {
  gCommand = c;
  gCollect = &collect;
  std::wstring name = utf8ToWide(c.name);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return kExitOk;
  if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
    say("kordel-cli service run: ошибка Windows " + std::to_string(GetLastError()) + ".");
    return kExitFailed;
  }
  // Started from a console, not by the manager: the same collection in that folder, its lines
  // on the console, Ctrl+C to stop (to see what the service would do).
  say("kordel-cli service run: запущено не диспетчером служб; сбор данных в папке \"" +
      *c.folder + "\", остановка - Ctrl+C.");
  if (!SetCurrentDirectoryW(utf8ToWide(*c.folder).c_str())) {
    say("Нет папки службы \"" + *c.folder + "\".");
    return kExitDataFileFailed;
  }
  return collect(c.collectArgs, false);
}

}  // namespace

int runService(const std::vector<std::string>& words, const CollectRunner& collect) {
  if (words.empty() || words[0] == "--help" || words[0] == "-h") {
    std::cout << serviceUsage();
    return words.empty() ? kExitUsage : kExitOk;
  }
  const ServiceCommand c = parseServiceCommand(words);
  if (!c.error.empty()) {
    say("kordel-cli service: " + c.error + "\n\n" + serviceUsage());
    return kExitUsage;
  }
  if (c.action == "install") return install(c, collect);
  if (c.action == "remove") return remove(c);
  return run(c, collect);
}

}  // namespace kordel::cli
