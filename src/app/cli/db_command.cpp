// kordel-cli db: the calls database. "import" takes data files in (again and again if need be:
// a call already there is not stored twice), "status" says which database the settings choose
// and how far each data file has been taken in.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "analysis/call_store.h"
#include "analysis/export.h"
#include "app/cli/cli_common.h"
#include "app/cli/commands.h"
#include "files/file_access.h"
#include "files/file_path.h"
#include "files/settings.h"
#include "files/text_codec.h"
#include "store/backend.h"
#include "store/data_file_intake.h"

namespace kordel::cli {

namespace {

// An import reads the file in large batches: one transaction per 8 MB (about 100 000 calls).
constexpr std::size_t kImportBatchBytes = std::size_t{8} << 20;
// A mark moved by a collector at the same moment is read again this often before giving up.
constexpr int kConflictTries = 5;

struct OpenDatabase {
  store::DatabaseChoice choice;
  std::unique_ptr<store::CallDatabase> db;
  store::Status opened;
};

std::string fileSize(const std::string& path, bool& present) {
  std::error_code error;
  const auto size = std::filesystem::file_size(fsPath(path), error);
  present = !error;
  return present ? std::to_string(size) : std::string();
}

// The data files named (file names as they are): a folder gives its data files as analyze finds
// them (analysis::listDataFiles); any other name is kept for the import to open or refuse. A folder
// that cannot be listed or holds no data file is said, with `exitCode` set.
std::vector<std::string> dataFilesOf(const std::vector<std::string>& names, int& exitCode) {
  std::vector<std::string> files;
  for (const std::string& name : names) {
    const std::string& path = name;
    std::error_code error;
    if (!std::filesystem::is_directory(fsPath(path), error)) {
      files.push_back(path);
      continue;
    }
    std::vector<analysis::InputFile> found;
    if (const analysis::Status listed = analysis::listDataFiles({path}, found); !listed.ok()) {
      printError(listed.message());
      exitCode = kExitFileFailed;
      continue;
    }
    if (found.empty()) {
      printError(ru("В папке \"") + quotePath(path) + ru("\" нет файлов данных."));
      exitCode = kExitFileFailed;
    }
    for (const analysis::InputFile& f : found) files.push_back(f.path);
  }
  return files;
}

// How far a data file is taken in, as db status says it.
struct FileProgress {
  std::string size;   // the file's size here; empty when it is not here
  std::string state;  // for JSON: complete, partial, missing, shorter
  std::string text;   // for people (Windows-1251)
};

FileProgress progressOf(const store::FileState& f) {
  FileProgress p;
  bool present = false;
  p.size = fileSize(f.path, present);
  if (!present) {
    p.state = "missing";
    p.text = ru("файла здесь нет");
  } else if (std::to_string(f.offset) == p.size) {
    p.state = "complete";
    p.text = ru("взят полностью");
  } else if (std::stoull(p.size) > f.offset) {
    p.state = "partial";
    p.text = ru("осталось взять ") + std::to_string(std::stoull(p.size) - f.offset) + ru(" байт");
  } else {
    p.state = "shorter";
    p.text = ru("файл короче отметки: будет взят заново с начала");
  }
  return p;
}

// db status --format json: the database (state open, off or not_created) and its data files,
// in the shape of analyze's JSON.
std::string dbStatusJson(const std::string& state, const std::string& database,
                         const store::DatabaseChoice& choice,
                         const std::vector<store::FileState>& states) {
  using analysis::Cell;
  using analysis::CellType;
  analysis::ResultTable db;
  db.key = "database";
  db.title = ru("База данных");
  db.columns = {{"state", ru("Состояние"), CellType::Text},
                {"database", ru("База данных"), CellType::Text},
                {"schema_version", ru("Версия схемы"), CellType::Integer},
                {"site", ru("Площадка"), CellType::Text}};
  const bool open = state == "open";
  db.rows.push_back({Cell::ofText(state), Cell::ofText(database),
                     open ? Cell::of(CellType::Integer, store::kSchemaVersion) : Cell::ofText(""),
                     Cell::ofText(choice.site)});
  analysis::ResultTable files;
  files.key = "data_files";
  files.title = ru("Файлы данных");
  files.columns = {{"site", ru("Площадка"), CellType::Text},
                   {"path", ru("Файл"), CellType::Text},
                   {"taken_bytes", ru("Взято байт"), CellType::Integer},
                   {"file_bytes", ru("Байт в файле"), CellType::Integer},
                   {"state", ru("Состояние"), CellType::Text},
                   {"calls", ru("Звонков"), CellType::Integer},
                   {"updated", ru("Обновлено"), CellType::Text}};
  for (const store::FileState& f : states) {
    const FileProgress p = progressOf(f);
    files.rows.push_back(
        {Cell::ofText(f.site), Cell::ofText(quotePath(f.path, std::string::npos)),
         Cell::of(CellType::Integer, static_cast<std::int64_t>(f.offset)),
         p.size.empty() ? Cell::ofText("")
                        : Cell::of(CellType::Integer, static_cast<std::int64_t>(std::stoull(p.size))),
         Cell::ofText(p.state), Cell::of(CellType::Integer, static_cast<std::int64_t>(f.calls)),
         Cell::ofText(f.updated)});
  }
  return analysis::toJson({db, files});
}

}  // namespace

int runDbImport(const DbImportOptions& o) {
  Settings settings;  // "KordelDb.cfg" is looked for in the current directory
  std::vector<OpenDatabase> databases;
  int exitCode = kExitOk;
  for (const std::string& file : dataFilesOf(o.files, exitCode)) {
    store::DatabaseChoice choice;
    if (!chooseDatabase(o.database, settings, file, choice)) return kExitUsage;
    if (choice.kind == store::DatabaseChoice::Kind::kOff) {
      printError(ru("База данных выключена (off): звонки заносить некуда."));
      return kExitUsage;
    }
    const OpenedFile probe = openRegularFile(file, FileMode::Read);
    if (probe.file == nullptr) {
      printError(ru("Не удалось открыть файл данных ") + quotePath(file) +
                 (probe.notRegular ? ru(": это не обычный файл.") : std::string(".")));
      exitCode = kExitFileFailed;
      continue;
    }
    std::fclose(probe.file);

    OpenDatabase* target = nullptr;
    for (OpenDatabase& d : databases) {
      if (d.choice == choice) target = &d;
    }
    if (target == nullptr) {
      databases.push_back(OpenDatabase{choice, store::makeDatabase(choice), store::Status()});
      target = &databases.back();
      target->opened = target->db->open();
    }
    if (!target->opened.ok()) {
      printError(target->opened.message());
      exitCode = kExitDatabaseFailed;
      continue;
    }
    store::IntakeOptions intakeOptions;
    intakeOptions.site = choice.site;
    intakeOptions.dataFile = file;
    intakeOptions.batchBytes = kImportBatchBytes;
    store::DataFileIntake intake(*target->db, intakeOptions);
    store::IntakeResult r;
    std::uint64_t offered = 0, inserted = 0;
    bool restarted = false;
    for (int tries = 0; tries < kConflictTries; ++tries) {
      r = intake.run();
      offered += r.offered;
      inserted += r.inserted;
      restarted = restarted || r.restarted;
      if (r.status.code() != store::Status::Code::kConflict) break;
    }
    if (!r.status.ok()) {
      printError(r.status.message());
      exitCode = kExitDatabaseFailed;
      continue;
    }
    printLine(quotePath(file) + ru(": прочитано строк звонков ") + std::to_string(offered) +
              ru(", занесено новых звонков ") + std::to_string(inserted) + ru(" (") +
              target->db->describe() + ru(", площадка ") + quoteForMessage(choice.site) + ")." +
              (restarted ? ru(" Файл не совпал с прежней отметкой и взят заново с начала.")
                         : std::string()));
  }
  return exitCode;
}

int runDbStatus(const DbStatusOptions& o) {
  Settings settings;
  loadOutputConfig(settings);
  for (const std::string& warning : settings.warnings) printError(warning);
  const std::string dataFile = o.dataFile ? *o.dataFile : settings.dataFileName;
  store::DatabaseChoice choice;
  if (!chooseDatabase(o.database, settings, dataFile, choice)) return kExitUsage;
  const bool json = o.format == "json";
  if (choice.kind == store::DatabaseChoice::Kind::kOff) {
    if (json) {
      std::fputs(dbStatusJson("off", "", choice, {}).c_str(), stdout);
    } else {
      printLine(ru("Запись звонков в базу данных выключена (off)."));
    }
    return kExitOk;
  }
  // Only looked at: an SQLite file that is not there is not made.
  std::error_code missing;
  if (choice.kind == store::DatabaseChoice::Kind::kSqlite && store::sqliteBuiltIn() &&
      !std::filesystem::exists(fsPath(choice.target), missing)) {
    if (json) {
      std::fputs(
          dbStatusJson("not_created", quotePath(choice.target, std::string::npos), choice, {})
              .c_str(),
          stdout);
    } else {
      printLine(ru("База данных SQLite ") + quotePath(choice.target) +
                ru(" еще не создана: в нее еще ничего не заносилось."));
    }
    return kExitOk;
  }
  const std::unique_ptr<store::CallDatabase> db = store::makeDatabase(choice);
  if (const store::Status opened = db->open(); !opened.ok()) {
    printError(opened.message());
    return kExitDatabaseFailed;
  }
  std::vector<store::FileState> states;
  if (const store::Status listed = db->fileStates(states); !listed.ok()) {
    printError(listed.message());
    return kExitDatabaseFailed;
  }
  std::vector<store::FileState> shown;
  for (const store::FileState& f : states) {
    if (!o.database.site || f.site == choice.site) shown.push_back(f);
  }
  if (json) {
    std::fputs(dbStatusJson("open", db->describe(), choice, shown).c_str(), stdout);
    return kExitOk;
  }
  printLine(ru("База данных: ") + db->describe() + ru(", схема версии ") +
            std::to_string(store::kSchemaVersion) + ru("; площадка этого компьютера: ") +
            quoteForMessage(choice.site) + ".");
  for (const store::FileState& f : shown) {
    const FileProgress p = progressOf(f);
    printLine(ru("площадка ") + quoteForMessage(f.site) + ": " + quotePath(f.path) +
              ru(": взято байт ") + std::to_string(f.offset) +
              (p.size.empty() ? std::string() : ru(" из ") + p.size) + " (" + p.text +
              ru("), звонков ") + std::to_string(f.calls) + ru(", обновлено ") + f.updated + ".");
  }
  if (shown.empty()) printLine(ru("Файлы данных в эту базу еще не заносились."));
  return kExitOk;
}

}  // namespace kordel::cli
