// kordel-cli analyze: the call analysis without a window. Data files or folders are loaded
// into one CallStore, priced with the tariffs, keyed through the directory, filtered and
// written as aligned text, CSV or JSON (stdout or a file), as an XLSX file, or as the printable
// report of the analysis window (PDF).
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/database_source.h"
#include "analysis/export.h"
#include "analysis/pdf_report.h"
#include "app/cli/commands.h"
#include "files/file_path.h"
#include "files/settings.h"
#include "files/text_codec.h"
#include "store/database_choice.h"

namespace kordel::cli {

namespace {

using namespace kordel::analysis;

void printError(const std::string& utf8) { std::cerr << "kordel-cli analyze: " << utf8 << '\n'; }

// An SQLite file named with --db that is not there, or is no file.
std::string missingDatabaseText(const std::string& path) {
  std::error_code error;
  const std::string name = "\"" + quotePath(path) + "\"";
  const std::string what = std::filesystem::is_directory(fsPath(path), error)
                               ? name + ru(" - это папка, а не файл базы данных SQLite")
                               : ru("Нет файла базы данных SQLite ") + name;
  return what + ru(": анализ только читает базу данных и не создает ее. Укажите в --db "
                   "существующий файл или строку подключения PostgreSQL.");
}

bool parseTime(const std::string& text, bool endOfPeriod, WallTime& time) {
  bool hasTime = false;
  if (!parseWallTime(text, time, hasTime)) return false;
  // "--to 2024-03-31" takes in the whole of that day.
  if (endOfPeriod && !hasTime) time += kSecondsPerDay;
  return true;
}

bool writeOutput(const std::string& bytes, const std::optional<std::string>& output) {
  if (!output) {
    std::cout << bytes;
    std::cout.flush();
    if (!std::cout) printError("стандартный вывод не принимает отчет (закрыт или диск полон).");
    return static_cast<bool>(std::cout);
  }
  const Status written = writeBytesToFile(bytes, *output);
  if (!written.ok()) printError(cp1251ToUtf8(written.message()));
  return written.ok();
}

}  // namespace

int runAnalyze(const AnalyzeOptions& o) {
  // Without a data file, folder or database named: the data file of KordelOut.cfg in the
  // current folder, as read and collect take it (the monthly report unit relies on this).
  std::vector<std::string> paths = o.inputs;  // file names are taken as they are
  if (paths.empty() && !o.database) {
    Settings settings;
    loadOutputConfig(settings);
    for (const std::string& warning : settings.warnings) printError(cp1251ToUtf8(warning));
    if (settings.dataFileName.empty()) {
      printError(
          "укажите хотя бы один файл данных или папку, или базу данных с --db "
          "(KordelOut.cfg в этой папке не называет файла данных).");
      return kExitUsage;
    }
    paths.push_back(settings.dataFileName);
  }
  if (!o.sites.empty() && !o.database) {
    printError(
        cp1251ToUtf8(ru("--site выбирает площадки среди звонков базы данных: укажите и "
                        "базу данных (--db).")));
    return kExitUsage;
  }
  std::unique_ptr<store::CallDatabase> database;
  std::string sqlitePath;  // of an SQLite database, which no output may replace
  if (o.database) {
    store::DatabaseChoice choice;
    const store::Status parsed = store::parseDatabaseValue(*o.database, choice);
    if (!parsed.ok() || choice.kind == store::DatabaseChoice::Kind::kOff) {
      printError(cp1251ToUtf8(parsed.ok() ? ru("--db off не называет базу данных: укажите файл "
                                               "SQLite или строку подключения PostgreSQL.")
                                          : parsed.message()));
      return kExitUsage;
    }
    // The analysis only reads: it does not make an SQLite file that is not there. A database
    // that cannot be read is one cause, one exit status, whatever the reason.
    if (store::sqliteFileMissing(choice)) {
      printError(cp1251ToUtf8(missingDatabaseText(choice.target)));
      return kExitDatabaseFailed;
    }
    if (choice.kind == store::DatabaseChoice::Kind::kSqlite) sqlitePath = choice.target;
    database = store::makeDatabase(choice, store::Access::kRead);
  }
  if ((o.key != "prg" && o.key != "hw") ||
      (o.direction != "all" && o.direction != "in" && o.direction != "out")) {
    printError("--key принимает prg или hw, --direction - all, in или out.");
    return kExitUsage;
  }
  if (o.format != "text" && o.format != "csv" && o.format != "json" && o.format != "xlsx" &&
      o.format != "pdf") {
    printError("--format принимает text, csv, json, xlsx или pdf.");
    return kExitUsage;
  }
  if (o.format == "xlsx" && !xlsxAvailable()) {
    printError("эта сборка не пишет XLSX: укажите --format csv.");
    return kExitUsage;
  }
  if (o.format == "pdf" && !pdfAvailable()) {
    printError(cp1251ToUtf8(writePdf(PdfReport(), std::string()).message()));
    return kExitUsage;
  }
  if ((o.format == "xlsx" || o.format == "pdf") && !o.output) {
    printError("для --format " + o.format + " нужен файл отчета: укажите --output ФАЙЛ.");
    return kExitUsage;
  }
  AnalysisOptions options;
  options.key = o.key == "hw" ? ExtensionKey::Hardware : ExtensionKey::Programmed;
  options.topCount = static_cast<std::size_t>(o.top < 0 ? 0 : o.top);
  options.hiddenDigits = o.hideDigits;
  Filter& filter = options.filter;
  if (o.from) {
    WallTime t = 0;
    if (!parseTime(*o.from, false, t)) {
      printError("--from: не дата: \"" + *o.from +
                 "\" (укажите 2024-03-01 или 01.03.2024, можно со временем ЧЧ:ММ[:СС]).");
      return kExitUsage;
    }
    filter.from = t;
  }
  if (o.to) {
    WallTime t = 0;
    if (!parseTime(*o.to, true, t)) {
      printError("--to: не дата: \"" + *o.to +
                 "\" (укажите 2024-03-01 или 01.03.2024, можно со временем ЧЧ:ММ[:СС]).");
      return kExitUsage;
    }
    filter.to = t;
  }
  filter.direction = o.direction == "in"    ? Direction::Incoming
                     : o.direction == "out" ? Direction::Outgoing
                                            : Direction::Any;
  for (const std::string& e : o.extensions) filter.extensions.push_back(utf8ToCp1251(e));
  for (const std::string& d : o.departments) filter.departments.push_back(utf8ToCp1251(d));
  for (const std::string& t : o.trunks) filter.trunks.push_back(utf8ToCp1251(t));
  if (o.prefix) {
    if (o.prefix->find_first_not_of("0123456789") != std::string::npos) {
      printError("--prefix принимает только цифры.");
      return kExitUsage;
    }
    filter.numberPrefix = *o.prefix;
  }
  filter.minDuration = static_cast<std::uint32_t>(o.minDuration < 0 ? 0 : o.minDuration);

  std::vector<TableKind> kinds;
  for (const std::string& key : o.tables) {
    TableKind kind;
    if (!tableKindOf(key, kind)) {
      printError("--table: нет таблицы \"" + key + "\".");
      return kExitUsage;
    }
    kinds.push_back(kind);
  }
  if (kinds.empty() && o.format == "pdf") {
    // The report of the analysis window: its summary, charts and tables.
    kinds = {TableKind::Summary};
    kinds.insert(kinds.end(), reportTableKinds().begin(), reportTableKinds().end());
  }
  if (kinds.empty()) {
    const TableKind group = o.group == "department"       ? TableKind::Departments
                            : o.group == "top-department" ? TableKind::TopDepartments
                                                          : TableKind::Extensions;
    if (o.group != "extension" && o.group != "department" && o.group != "top-department") {
      printError("--group принимает extension, department или top-department.");
      return kExitUsage;
    }
    kinds = {TableKind::Summary,    group,
             TableKind::Directions, TableKind::Trunks,
             TableKind::Longest,    TableKind::Costliest,
             TableKind::Numbers,    TableKind::Hours,
             TableKind::Days};
  }

  TariffPlan tariffs;
  if (o.tariffs) {
    const Status loaded = tariffs.load(*o.tariffs);
    if (!loaded.ok()) {
      printError(cp1251ToUtf8(loaded.message()));
      return kExitFileFailed;
    }
    // Rows that are right but leave calls unpriced are said, and the analysis goes on.
    for (const std::string& warning : tariffs.warnings()) printError(cp1251ToUtf8(warning));
  }
  for (const std::string& code : o.accessCodes) {
    const std::size_t eq = code.find('=');
    const std::string trunk = eq == std::string::npos ? std::string() : code.substr(0, eq);
    const Status set =
        tariffs.setAccessCode(trunk, eq == std::string::npos ? code : code.substr(eq + 1));
    if (!set.ok()) {
      printError("--access-code: " + cp1251ToUtf8(set.message()));
      return kExitUsage;
    }
  }
  Directory directory;
  if (o.directory) {
    const Status loaded = directory.load(*o.directory);
    if (!loaded.ok()) {
      printError(cp1251ToUtf8(loaded.message()));
      return kExitFileFailed;
    }
  }

  std::vector<std::string> sites;
  for (const std::string& site : o.sites) sites.push_back(utf8ToCp1251(site));
  std::unique_ptr<DatabaseSource> dbSource;
  if (database) dbSource = std::make_unique<DatabaseSource>(*database, sites, filter);
  CallStore store;
  const LoadResult loaded = store.load(paths, {}, dbSource.get());
  if (!loaded.ok()) {
    printError(cp1251ToUtf8(loaded.status.message()));
    return loaded.sourceFailed ? kExitDatabaseFailed : kExitFileFailed;
  }
  if (loaded.files.empty() && !dbSource) {
    printError(
        cp1251ToUtf8(ru("В названных папках нет файлов данных: укажите файлы данных или "
                        "папку, в которой они есть.")));
    return kExitFileFailed;
  }
  // An output over a file the analysis read (by any name) would replace it: the calls of a
  // data file or the database, the tariffs, the directory.
  if (o.output) {
    const std::vector<AnalysisInput> inputs =
        analysisInputs(paths, loaded, sqlitePath, o.tariffs.value_or(""), o.directory.value_or(""));
    if (const AnalysisInput* input = inputNamedBy(*o.output, inputs)) {
      printError(cp1251ToUtf8(outputOverInputMessage(*o.output, *input)));
      return kExitUsage;
    }
  }
  if (dbSource && !dbSource->unknownSites().empty()) {
    std::string names;
    for (const std::string& site : dbSource->unknownSites()) {
      names += (names.empty() ? "" : ", ") + quoteForMessage(site);
    }
    printError(cp1251ToUtf8(ru("В базе данных нет звонков площадок: ") + names + "."));
  }
  if (dbSource && dbSource->prefixed()) {
    std::string names;
    for (const std::string& site : dbSource->sites()) {
      names += (names.empty() ? "" : ", ") + quoteForMessage(site);
    }
    printError(cp1251ToUtf8(ru("Звонки площадок ") + names +
                            ru(": номера и СЛ показаны как ПЛОЩАДКА/НОМЕР.")));
    // Data-file lines carry no site: the same call from a file and the database counts twice.
    if (!loaded.files.empty()) {
      printError(
          cp1251ToUtf8(ru("Звонки файлов данных взяты без площадки: те же звонки из базы "
                          "данных считаются отдельно (выберите одну площадку в --site).")));
    }
  }
  // The calls of one site, unprefixed (the data files' calls with them): tariff rows for
  // SITE/TRUNK apply to them.
  if (dbSource && !dbSource->prefixed() && dbSource->sites().size() == 1) {
    options.site = dbSource->sites().front();
  }
  // Lines that were not read are not hidden: the count, and the first few (their bytes as
  // messages show a file's bytes, so that none acts on the terminal).
  if (loaded.badLines > 0) {
    printError(cp1251ToUtf8(ru("Не прочитано строк: ") + std::to_string(loaded.badLines) +
                            ru(". Первые из них:")));
    for (const BadLine& bad : loaded.firstBadLines) {
      printError("  " + cp1251ToUtf8(quotePath(bad.path)) + ":" + std::to_string(bad.lineNumber) +
                 ": " + cp1251ToUtf8(bad.reason) + ": " + cp1251ToUtf8(quoteForMessage(bad.text)));
    }
  }

  const AnalysisResult result = Analyzer(store, tariffs, directory, options).run();
  SourceInfo source;
  source.files = loaded.files.size();
  source.duplicates = loaded.duplicates;
  source.badLines = loaded.badLines;
  const std::vector<ResultTable> tables = makeTables(kinds, result, source);

  bool ok = true;
  if (o.format == "pdf") {
    // The same report as the window's "Отчет PDF..." (analysis/pdf_report.h).
    const Status written = writePdf(makePdfReport(result, options, sites, tables), *o.output);
    if (!written.ok()) printError(cp1251ToUtf8(written.message()));
    ok = written.ok();
  } else if (o.format == "xlsx") {
    std::string notice;
    const Status written = writeXlsx(tables, *o.output, &notice);
    if (!written.ok()) printError(cp1251ToUtf8(written.message()));
    if (!notice.empty()) printError(cp1251ToUtf8(notice));
    ok = written.ok();
  } else if (o.format == "csv") {
    ok = writeOutput(toCsv(tables), o.output);
  } else if (o.format == "json") {
    ok = writeOutput(toJson(tables), o.output);
  } else {
    ok = writeOutput(cp1251ToUtf8(toText(tables)), o.output);
  }
  return ok ? kExitOk : kExitWriteFailed;
}

}  // namespace kordel::cli
