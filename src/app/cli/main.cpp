// kordel-cli: the program's jobs without a window, for servers and scheduled jobs.
#include <cstdlib>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/export.h"
#include "analysis/pdf_report.h"
#include "app/cli/cli_common.h"
#include "app/cli/commands.h"
#include "app/cli/console.h"
#include "app/cli/service.h"
#include "app/options/cli_options.h"
#include "files/file_access.h"
#include "files/file_path.h"
#include "files/text_codec.h"
#include "kordel_version.h"

namespace {

using namespace kordel::cli;
namespace opt = kordel::options;
using Run = std::function<int()>;

// Program name used in the usage errors, the help footer and the message of an uncaught exception.
constexpr const char* kProgram = "kordel-cli";
// Shared help text for the --port option of the status, read, collect and monitor commands.
constexpr const char* kPortHelp =
    "Порт: COM1..COM8, путь к устройству, socket://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ; по "
    "умолчанию порт из Kordel.cfg";
// Shared help text for the --data option of the read, collect and db status commands.
constexpr const char* kDataHelp = "Файл данных; по умолчанию TARIF_FNAME из KordelOut.cfg";

// Each command declares its options on its own part of the command line and returns what
// runs once they are parsed.

// The port of the commands that talk to the PBX.
void portOption(CLI::App& cmd, std::optional<std::string>& port, const std::string& help) {
  // The type name is the placeholder shown after the option in help; an omitted --port leaves the
  // optional empty.
  cmd.add_option("--port", port, help)->type_name("ПОРТ");
}

// A file an option names.
CLI::Option* fileOption(CLI::App& cmd, const std::string& name, std::optional<std::string>& file,
                        const std::string& help) {
  // Returns the option so a caller could chain more settings; every caller here ignores it.
  return cmd.add_option(name, file, help)->type_name("ФАЙЛ");
}

// The options live in a shared_ptr because the parser writes into their fields during parsing, and
// the returned closure reads them later, after this function has returned; capturing the pointer
// keeps the object alive for both.
Run statusCommand(CLI::App& cmd) {
  auto o = std::make_shared<StatusOptions>();
  portOption(cmd, o->port, kPortHelp);
  opt::choice(cmd, "--format", o->format, {"text", "json"},
              "Вывод: текст (text, по умолчанию) или JSON (json)");
  // Runs only after a successful parse, when run() finds this subcommand was the one parsed.
  return [o] { return runStatus(*o); };
}

// The alarm options of the continuous reads.
void alarmOptions(CLI::App& cmd, AlarmOptions& a) {
  // The KORDEL_ALARM_* variables named in the help are the command's interface; changing the help
  // text without the reporter would mislead users.
  cmd.add_option("--alarm-command", a.command,
                 "Команда оболочки, выполняемая при каждой тревоге и ее снятии; ей заданы "
                 "KORDEL_ALARM_KIND, KORDEL_ALARM_STATE (raised или cleared) и KORDEL_ALARM_TEXT")
      ->type_name("КОМАНДА");
  // The last two arguments are the accepted bounds, so an alarm command may be given from one
  // second up to one day.
  opt::integer(cmd, "--alarm-timeout", a.timeoutSeconds,
               "Прервать команду тревоги (и то, что она запустила), если она работает дольше "
               "стольких секунд (по умолчанию 60)",
               1, 86400);
  // The lower bound of 1 keeps a zero threshold out; the clock option below accepts 0.
  opt::integer(cmd, "--alarm-fill", a.thresholds.fillPercent,
               "Тревога, когда буфер АТС заполнен на столько процентов (по умолчанию 80; еще раз, "
               "когда он полон)",
               1, 100);
  opt::integer(cmd, "--alarm-silence", a.thresholds.silentMinutes,
               "Тревога, когда АТС не отвечает столько минут (по умолчанию 15)", 1, 100000);
  opt::integer(cmd, "--alarm-clock", a.thresholds.clockSkewMinutes,
               "Тревога, когда часы АТС расходятся с часами компьютера больше, чем на столько "
               "минут (по умолчанию 5)",
               0, 100000);
}

// The calls database of a read or a collection.
void databaseOptions(CLI::App& cmd, DatabaseOptions& d) {
  // No default is applied here; an unset field leaves the choice to chooseDatabase in the command,
  // which follows the order the help describes.
  cmd.add_option("--db", d.database,
                 "База данных звонков: файл SQLite, строка подключения PostgreSQL "
                 "(postgresql://... или host=... dbname=...) или off; по умолчанию KORDEL_DB, "
                 "DB= из KordelDb.cfg, иначе kordel.sqlite рядом с файлом данных")
      ->type_name("БАЗА");
  cmd.add_option("--site", d.site,
                 "Имя площадки, записываемое со звонками; по умолчанию KORDEL_SITE, SITE= из "
                 "KordelDb.cfg, иначе имя компьютера")
      ->type_name("ПЛОЩАДКА");
}

// --titles and --no-titles together form a three-way choice: on, off, or unset, where unset lets
// runRead fall back to settings.titleEnabled.
Run readCommand(CLI::App& cmd) {
  auto o = std::make_shared<ReadOptions>();
  // Flags bind to plain bools, so two separate shared bools receive them; the closure then maps
  // them onto the optional o->titles.
  auto titles = std::make_shared<bool>(false), noTitles = std::make_shared<bool>(false);
  portOption(cmd, o->port, kPortHelp);
  fileOption(cmd, "--data", o->dataFile, kDataHelp);
  auto* on = cmd.add_flag("--titles", *titles, "Сначала записать две строки заголовка");
  // excludes() makes the parser reject both flags at once, so at most one of the two assignments
  // in the closure ever takes effect.
  cmd.add_flag("--no-titles", *noTitles, "Не записывать строк заголовка")->excludes(on);
  cmd.add_flag("--continuous", o->continuous,
               "Считывать непрерывно, до SIGINT или SIGTERM (Ctrl+C)");
  alarmOptions(cmd, o->alarms);
  databaseOptions(cmd, o->database);
  // If neither flag was given, o->titles stays empty rather than false. The settings default then
  // still applies.
  return [o, titles, noTitles] {
    if (*titles) o->titles = true;
    if (*noTitles) o->titles = false;
    return runRead(*o);
  };
}

// Same options as read, with --continuous left out and retry and status polling added.
Run collectCommand(CLI::App& cmd) {
  auto o = std::make_shared<CollectOptions>();
  auto titles = std::make_shared<bool>(false), noTitles = std::make_shared<bool>(false);
  portOption(cmd, o->port, kPortHelp);
  fileOption(cmd, "--data", o->dataFile, kDataHelp);
  auto* on = cmd.add_flag("--titles", *titles, "Записать две строки заголовка в начале сбора");
  cmd.add_flag("--no-titles", *noTitles, "Не записывать строк заголовка")->excludes(on);
  alarmOptions(cmd, o->alarms);
  // The 0 lower bound is allowed because 0 means the status is never polled.
  opt::integer(cmd, "--status-every", o->statusEveryMinutes,
               "Опрашивать состояние АТС (заполнение буфера, часы) каждые N минут между "
               "считываниями (по умолчанию 10; 0 - никогда)",
               0, 100000);
  // Bounds the longest retry pause to between 1 second and 1 hour.
  opt::integer(cmd, "--max-retry", o->maxRetrySeconds,
               "Самая долгая пауза между попытками связаться с АТС, в секундах (по умолчанию 60)",
               1, 3600);
  databaseOptions(cmd, o->database);
  return [o, titles, noTitles] {
    if (*titles) o->titles = true;
    if (*noTitles) o->titles = false;
    return runCollect(*o);
  };
}

// Without --count the optional stays empty and runMonitor polls until a stop signal.
Run monitorCommand(CLI::App& cmd) {
  auto o = std::make_shared<MonitorOptions>();
  portOption(cmd, o->port, kPortHelp);
  // Bounds 1..300 match the range runMonitor checks again with kMinLogInterval and
  // kMaxLogInterval.
  opt::integer(cmd, "--interval", o->interval,
               "Записывать в журнал каждый N-й удачный опрос (по умолчанию 10)", 1, 300);
  fileOption(cmd, "--log", o->logFile, "Дописывать состояния линий в этот файл журнала");
  // The upper bound is INT_MAX, so effectively only the lower bound of 1 restricts it.
  opt::integer(cmd, "--count", o->count, "Остановиться после стольких опросов", 1,
               std::numeric_limits<int>::max());
  return [o] { return runMonitor(*o); };
}

Run reportCommand(CLI::App& cmd) {
  auto o = std::make_shared<ReportOptions>();
  // A required positional argument; the empty type name keeps help from printing a placeholder
  // after ФАЙЛ.
  cmd.add_option("ФАЙЛ", o->dataFile, "Файл данных, по которому строятся отчеты")
      ->required()
      ->type_name("");
  fileOption(cmd, "--calls", o->callsFile, "Записать отчет по звонкам в этот файл");
  fileOption(cmd, "--lines", o->linesFile, "Записать отчет по абонентам в этот файл");
  fileOption(cmd, "--trunks", o->trunksFile, "Записать отчет по СЛ в этот файл");
  opt::choice(cmd, "--sort-lines", o->sortLines, {"hw", "prg", "out", "in", "total"},
              "Порядок таблицы абонентов: по аппаратному (hw) или программному (prg) номеру, "
              "исходящим (out), входящим (in) или всем (total) звонкам");
  opt::choice(cmd, "--sort-trunks", o->sortTrunks, {"trunk", "out", "in", "total"},
              "Порядок таблицы СЛ: по номеру СЛ (trunk), исходящим (out), входящим (in) или "
              "всем (total) звонкам");
  cmd.add_option("--subscriber", o->subscriber, "Выбрать звонки одного абонента")
      ->type_name("НОМЕР");
  opt::choice(cmd, "--by", o->by, {"prg", "hw"},
              "Абонент по программному (prg) или аппаратному (hw) номеру");
  cmd.add_option("--prefix", o->prefix, "Выбрать городские номера, начинающиеся с этих цифр")
      ->type_name("ЦИФРЫ");
  return [o] { return runReport(*o); };
}

// kordel-cli analyze: costs and call tables over many data files.
Run analyzeCommand(CLI::App& cmd) {
  auto o = std::make_shared<AnalyzeOptions>();
  // A positional that may appear any number of times, including none, which selects the
  // KordelOut.cfg data file.
  cmd.add_option("ФАЙЛ|ПАПКА", o->inputs,
                 "Файлы данных или папки с ними; без них (и без --db) - файл данных, который "
                 "называет KordelOut.cfg")
      ->type_name("");
  cmd.add_option("--db", o->database,
                 "Взять и звонки этой базы данных звонков (файл SQLite или строка подключения "
                 "PostgreSQL); при нескольких площадках номера показаны как ПЛОЩАДКА/НОМЕР")
      ->type_name("БАЗА");
  // Not split by the parser: a site's name may hold a comma (analysis/database_source.h).
  cmd.add_option("--site", o->sites,
                 "Только звонки базы данных с этих площадок, через запятую (имя, в котором есть "
                 "запятая, берется целиком)")
      ->type_name("ПЛОЩАДКИ");
  // The value is stored as given; date parsing and the whole-day rule for --to happen in
  // runAnalyze.
  cmd.add_option("--from", o->from,
                 "Звонки, начатые не раньше: 2024-03-01 или 01.03.2024 [ЧЧ:ММ[:СС]]")
      ->type_name("ВРЕМЯ");
  cmd.add_option("--to", o->to,
                 "Звонки, начатые раньше этого времени; дата без времени - включая весь этот "
                 "день")
      ->type_name("ВРЕМЯ");
  fileOption(cmd, "--tariffs", o->tariffs, "Файл тарифов (CSV)");
  // delimiter(',') splits one value into several entries, so "--access-code 8,9" yields two codes,
  // the same as repeating the option.
  cmd.add_option("--access-code", o->accessCodes,
                 "Коды выхода, снимаемые перед поиском тарифа: ЦИФРЫ или СЛ=ЦИФРЫ, через "
                 "запятую")
      ->delimiter(',')
      ->type_name("КОДЫ");
  fileOption(cmd, "--directory", o->directory, "Справочник абонентов (CSV)");
  opt::choice(cmd, "--key", o->key, {"prg", "hw"},
              "Абоненты по программным (prg, по умолчанию) или аппаратным (hw) номерам");
  opt::choice(cmd, "--group", o->group, {"extension", "department", "top-department"},
              "Таблица итогов: по абонентам (extension, по умолчанию), отделам (department) или "
              "отделам верхнего уровня (top-department)");
  cmd.add_option("--extension", o->extensions, "Только эти абоненты, через запятую")
      ->delimiter(',')
      ->type_name("СПИСОК");
  cmd.add_option("--department", o->departments,
                 "Только эти отделы (с отделами внутри них), через запятую")
      ->delimiter(',')
      ->type_name("СПИСОК");
  opt::choice(cmd, "--direction", o->direction, {"all", "in", "out"},
              "Все звонки (all, по умолчанию), только входящие (in) или только исходящие (out)");
  cmd.add_option("--trunk", o->trunks, "Только эти СЛ, через запятую")
      ->delimiter(',')
      ->type_name("СПИСОК");
  cmd.add_option("--prefix", o->prefix, "Только набранные номера, начинающиеся с этих цифр")
      ->type_name("ЦИФРЫ");
  opt::integer(cmd, "--min-duration", o->minDuration,
               "Только звонки длительностью не меньше N секунд", 0, 86400);
  opt::integer(cmd, "--top", o->top,
               "Строк в списках самых длинных, дорогих и частых (по умолчанию 10)", 0, 100000);
  opt::integer(cmd, "--hide-digits", o->hideDigits, "Скрыть N последних цифр внешних номеров", 0,
               30);
  // What this build writes: XLSX with libxlsxwriter, PDF with Qt.
  std::vector<std::string> formats = {"text", "csv", "json"};
  // Kept parallel to formats: each entry is the help wording for the format at the same position.
  std::vector<std::string> written = {"выровненный текст (text, по умолчанию)", "CSV (csv)",
                                      "JSON (json)"},
                           missing;
  // Availability is asked at run time, so the --format choice list only accepts the formats this
  // build can write.
  if (kordel::analysis::xlsxAvailable()) {
    formats.push_back("xlsx");
    written.push_back("XLSX (xlsx, нужен --output)");
  } else {
    missing.push_back("XLSX");
  }
  if (kordel::analysis::pdfAvailable()) {
    formats.push_back("pdf");
    written.push_back("PDF (pdf, отчет для печати, как в окне анализа; нужен --output)");
  } else {
    missing.push_back("PDF");
  }
  std::string formatHelp = "Вывод: ";
  // Joins the entries as "A, B или C": with three entries i=0 adds nothing, i=1 adds ", " and i=2
  // adds " или ". A single entry gets no separator.
  for (std::size_t i = 0; i < written.size(); ++i) {
    formatHelp += (i == 0 ? "" : i + 1 == written.size() ? " или " : ", ") + written[i];
  }
  // At most two formats can be missing, so front and back name them all; with both missing this
  // appends " (эта сборка не записывает XLSX и PDF)".
  if (!missing.empty()) {
    formatHelp += " (эта сборка не записывает " + missing.front() +
                  (missing.size() > 1 ? " и " + missing.back() : std::string()) + ")";
  }
  // The help and the choices are built from the same lists, so they always agree.
  opt::choice(cmd, "--format", o->format, formats, formatHelp);
  // Table names are split on commas but not checked here; runAnalyze receives them as typed.
  cmd.add_option("--table", o->tables,
                 "Таблицы, через запятую: summary, extensions, departments, top_departments, "
                 "directions, trunks, longest, costliest, numbers, hours, days, trunk_load")
      ->delimiter(',')
      ->type_name("СПИСОК");
  fileOption(cmd, "--output", o->output, "Записать в этот файл, а не на стандартный вывод");
  return [o] { return runAnalyze(*o); };
}

// kordel-cli db: the calls database.
Run dbCommand(CLI::App& cmd) {
  // Both option sets are created now because which subcommand is used is known only after parsing.
  auto import = std::make_shared<DbImportOptions>();
  auto status = std::make_shared<DbStatusOptions>();
  // The import command's options bind to *import and those of status to *status, so each closure
  // reads only its own.
  CLI::App* importCmd = opt::addCommand(cmd, "import",
                                        "Занести файлы данных в базу данных звонков (звонок, "
                                        "который уже там, остается одним)");
  importCmd->add_option("ФАЙЛ|ПАПКА", import->files, "Файлы данных или папки с ними")
      ->required()
      ->type_name("");
  databaseOptions(*importCmd, import->database);
  CLI::App* statusCmd = opt::addCommand(
      cmd, "status", "Какая база данных и насколько в нее занесен каждый файл данных");
  databaseOptions(*statusCmd, status->database);
  fileOption(*statusCmd, "--data", status->dataFile, kDataHelp);
  opt::choice(*statusCmd, "--format", status->format, {"text", "json"},
              "Вывод: текст (text, по умолчанию) или JSON (json)");
  // Exactly one of import or status must be given. That is why the closure can treat "import not
  // parsed" as "status parsed".
  cmd.require_subcommand(1);
  return [import, status, importCmd] {
    return importCmd->parsed() ? runDbImport(*import) : runDbStatus(*status);
  };
}

// One top-level command: its name, its help summary, and the function that declares its options
// and returns its action.
struct Command {
  const char* name;
  const char* summary;
  Run (*declare)(CLI::App&);
};
// Registration order here is the order of the help listing, and the names are also what run()
// accepts as a known first argument.
constexpr Command kCommands[] = {
    {"status", "Опросить АТС: модель, буфер звонков и часы", statusCommand},
    {"read", "Считать звонки из буфера АТС в файл данных", readCommand},
    {"monitor", "Следить за соединениями АТС QTR", monitorCommand},
    {"report", "Отчеты о трафике по файлу данных", reportCommand},
    {"collect", "Собирать звонки без конца, как служба: ждет АТС, поднимает тревоги",
     collectCommand},
    {"analyze", "Стоимость и таблицы звонков по многим файлам данных или базе данных",
     analyzeCommand},
    {"db", "База данных звонков: занесение файлов данных (import), состояние (status)", dbCommand},
};

// checkOnly: parse the command line and stop there (the options of a service being registered).
int run(int argc, char** argv, bool checkOnly = false) {
  CLI::App app{"Kordel " KORDEL_VERSION ": учет звонков офисных АТС ORVANEX, без окна", kProgram};
  opt::configure(app, KORDEL_VERSION);
  // Pairs each subcommand with the action its declare function returned; after parsing, the parsed
  // one is picked.
  std::vector<std::pair<CLI::App*, Run>> commands;
  for (const auto& c : kCommands) {
    CLI::App* cmd = opt::addCommand(app, c.name, c.summary);
    commands.emplace_back(cmd, c.declare(*cmd));
  }
  app.require_subcommand(1);
  std::string trace;
  // Declared on the top-level app, so it belongs to no single command.
  app.add_option("--trace", trace,
                 "Записывать в этот файл каждый байт, посланный АТС и принятый от нее, с "
                 "отметкой времени в миллисекундах (один обмен в строке)")
      ->type_name("ФАЙЛ");
  // fallthrough lets an option of the top app, such as --trace, also appear after the command
  // name.
  app.fallthrough();
  std::string footer = std::string("Параметры команды: ") + kProgram + " КОМАНДА --help";
#ifdef _WIN32
  footer += std::string("\nСлужба Windows для сбора звонков: ") + kProgram + " service --help";
#endif
  app.footer(footer);

  // With no arguments at all, the full help goes to stderr and the usage status is returned.
  if (argc < 2) {
    std::cerr << app.help();
    return kExitUsage;
  }
  const std::string first = argv[1];
  // service is handled before CLI parsing and is not in kCommands; in check-only mode it is not
  // intercepted.
  if (first == "service" && !checkOnly) {
    // The Windows service: its collect options are checked and, in the service, run by this
    // same function.
    const std::string program = argv[0];
    // The callback rebuilds an argv of program, "collect" and the service options, then calls run
    // again. With check set, that call parses and stops.
    return runService(std::vector<std::string>(argv + 2, argv + argc),
                      [program](const std::vector<std::string>& options, bool check) {
                        std::vector<std::string> args = {program, "collect"};
                        args.insert(args.end(), options.begin(), options.end());
                        std::vector<char*> pointers;
                        // The char pointers point into args, which outlives the call; the trailing
                        // nullptr keeps the argv[argc] == nullptr convention.
                        for (std::string& a : args) pointers.push_back(a.data());
                        pointers.push_back(nullptr);
                        return run(static_cast<int>(args.size()), pointers.data(), check);
                      });
  }
  // Anything starting with '-' (such as --help, --version or --trace) goes to the parser. An
  // unknown word gets this program's own message and full help instead of the parser's error.
  bool known = first.starts_with("-");
  for (const auto& c : kCommands) known = known || first == c.name;
  if (!known) {
    std::cerr << kProgram << ": неизвестная команда: " << first << "\n\n" << app.help();
    return kExitUsage;
  }
  // A non-negative result is an exit status to end with at once (help shown or bad options); a
  // negative one means parsing succeeded and the command should run.
  if (const int rc = opt::parse(app, argc, argv); rc >= 0) return rc;
  // Stops after parsing, before the trace file is touched or any command runs.
  if (checkOnly) return kExitOk;
  // The link opens the trace named by KORDEL_TRACE when it is built (--trace sets it). A trace
  // that cannot be written is said now, before the PBX is asked anything; a FIFO or device is
  // refused without waiting for a reader.
  if (trace.empty()) trace = kordel::environmentPath("KORDEL_TRACE").value_or("");
  if (!trace.empty()) {
    // Opened in append mode only to test it; nothing is written, so an existing trace keeps its
    // contents.
    const kordel::OpenedFile opened = kordel::openRegularFile(trace, kordel::FileMode::Append);
    // notRegular tells a directory, pipe or device apart from a plain open failure, whose errno is
    // shown.
    if (opened.file == nullptr) {
      using kordel::ru;
      printError(
          ru("Файл трассировки \"") + kordel::quotePath(trace) +
          (opened.notRegular
               ? ru("\" не является обычным файлом (папка, канал или устройство).")
               : ru("\" не открывается для записи. errno = ") + std::to_string(opened.error)));
      return kExitUsage;
    }
    // Closed at once; the link opens the file again from KORDEL_TRACE.
    std::fclose(opened.file);
    // Exporting the path is how --trace reaches the link.
    setEnvironment("KORDEL_TRACE", trace);
  }
  // Because a subcommand is required, exactly one entry is parsed in practice.
  for (const auto& [cmd, action] : commands)
    if (cmd->parsed()) return action();
  return kExitUsage;  // not reached: a command is required
}

}  // namespace

int main(int argc, char** argv) {
  // Prepared before anything can be printed, including help and errors.
  prepareConsole();
  try {
    // The options are UTF-8 texts on every platform.
    std::vector<std::string> args = commandLineUtf8(argc, argv);
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    // The returned value of run becomes the process exit status unchanged.
    return run(static_cast<int>(args.size()), pointers.data());
  } catch (const std::exception& e) {
    // Anything the commands do not handle themselves ends the program with a message, never
    // with an abort.
    std::cerr << kProgram << ": " << e.what() << "\n";
    // Any exception escaping a command maps to the general failure status after its message.
    return kExitFailed;
  }
}
