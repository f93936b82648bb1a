// kordel-cli db: the calls database. "import" takes data files in (again and again if need be:
// a call already there is not stored twice), "status" says which database the settings choose
// and how far each data file has been taken in.
#include <algorithm>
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

// `length` bytes of a file from `offset` (at most 200, for a message).
bool readTail(const std::string& path, std::uint64_t offset, std::uint64_t length,
              std::string& out) {
  const OpenedFile opened = openRegularFile(path, FileMode::Read);
  if (opened.file == nullptr) return false;
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, 200)));
  const bool ok = seekTo(opened.file, offset) &&
                  std::fread(out.data(), 1, out.size(), opened.file) == out.size();
  std::fclose(opened.file);
  return ok;
}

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

// What the database lacks of a data file, as db status says it: a gap a replaced file may have
// left, lines set aside. Empty when it lacks nothing.
std::string lacking(const store::FileState& f) {
  std::string text;
  if (f.gaps > 0) {
    text += ru(" Файл заменяли или урезали, пока программа его не держала (") +
            std::to_string(f.gaps) + ru(" раз, последний - ") + f.lastGapTime +
            ru(", при отметке ") + std::to_string(f.lastGapAt) +
            ru(" байт): звонки прежнего файла после отметки могли не попасть в базу; "
               "если он сохранился, занесите его командой kordel-cli db import.");
  }
  if (f.setAside > 0) {
    text += ru(" Строк, не принятых базой и отложенных (таблица set_aside_lines): ") +
            std::to_string(f.setAside) + ".";
  }
  return text;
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
                         const std::vector<store::FileState>& states, int schemaVersion = 0) {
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
                     open ? Cell::of(CellType::Integer, schemaVersion) : Cell::ofText(""),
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
                   {"updated", ru("Обновлено"), CellType::Text},
                   {"set_aside", ru("Отложено строк"), CellType::Integer},
                   {"gaps", ru("Замен файла с пропуском"), CellType::Integer},
                   {"last_gap_at", ru("Последний пропуск с байта"), CellType::Integer},
                   {"last_gap_time", ru("Последний пропуск"), CellType::Text}};
  for (const store::FileState& f : states) {
    const FileProgress p = progressOf(f);
    files.rows.push_back(
        {Cell::ofText(f.site), Cell::ofText(quotePath(f.path, std::string::npos)),
         Cell::of(CellType::Integer, static_cast<std::int64_t>(f.offset)),
         p.size.empty() ? Cell::ofText("")
                        : Cell::of(CellType::Integer, static_cast<std::int64_t>(std::stoull(p.size))),
         Cell::ofText(p.state), Cell::of(CellType::Integer, static_cast<std::int64_t>(f.calls)),
         Cell::ofText(f.updated), Cell::of(CellType::Integer, static_cast<std::int64_t>(f.setAside)),
         Cell::of(CellType::Integer, static_cast<std::int64_t>(f.gaps)),
         f.gaps > 0 ? Cell::of(CellType::Integer, static_cast<std::int64_t>(f.lastGapAt))
                    : Cell::ofText(""),
         Cell::ofText(f.lastGapTime)});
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
    // Nobody writes the file an import is given, as a rule: a last line without its line end
    // is taken when it is a whole call line, and named otherwise.
    intakeOptions.takeUnendedLine = true;
    store::DataFileIntake intake(*target->db, intakeOptions);
    store::IntakeResult r;
    std::uint64_t offered = 0, inserted = 0, setAside = 0, bare = 0;
    bool restarted = false;
    for (int tries = 0; tries < kConflictTries; ++tries) {
      r = intake.run();
      offered += r.offered;
      inserted += r.inserted;
      setAside += r.setAside;
      bare += r.storedBare;
      restarted = restarted || r.restarted;
      for (const store::IntakeNote& note : r.notes) printError(note.text);
      if (r.status.code() != store::Status::Code::kConflict) break;
    }
    if (!r.status.ok()) {
      printError(r.status.message());
      exitCode = kExitDatabaseFailed;
      continue;
    }
    printLine(quotePath(file) + ru(": прочитано строк звонков ") + std::to_string(offered) +
              ru(", занесено новых звонков ") + std::to_string(inserted) +
              (bare > 0 ? ru(", из них без полей ") + std::to_string(bare) : std::string()) +
              (setAside > 0 ? ru(", отложено строк, не принятых базой, ") + std::to_string(setAside)
                            : std::string()) +
              ru(" (") + target->db->describe() + ru(", площадка ") + quoteForMessage(choice.site) +
              ")." +
              (restarted ? ru(" Файл не совпал с прежней отметкой и взят заново с начала.")
                         : std::string()));
    if (r.unendedBytes > 0) {
      std::string piece;
      if (readTail(file, r.size - r.unendedBytes, r.unendedBytes, piece))
        piece = " " + quoteForMessage(piece);
      printError(quotePath(file) + ru(": последняя строка файла без конца строки (") +
                 std::to_string(r.unendedBytes) +
                 ru(" байт) не занесена: это не целая строка звонка (оборвана при записи?)."
                    " Она будет занесена, если ее допишут и закончат концом строки.") +
                 piece);
    }
    // A line the database would not take at all is a call the database lacks.
    if (setAside > 0) exitCode = kExitDatabaseFailed;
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
  // Only read: a file or server this user may not write is shown too.
  const std::unique_ptr<store::CallDatabase> db = store::makeDatabase(choice, store::Access::kRead);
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
    std::fputs(dbStatusJson("open", db->describe(), choice, shown, db->foundSchemaVersion()).c_str(),
               stdout);
    return kExitOk;
  }
  printLine(ru("База данных: ") + db->describe() + ru(", схема версии ") +
            std::to_string(db->foundSchemaVersion()) + ru("; площадка этого компьютера: ") +
            quoteForMessage(choice.site) + ".");
  for (const store::FileState& f : shown) {
    const FileProgress p = progressOf(f);
    printLine(ru("площадка ") + quoteForMessage(f.site) + ": " + quotePath(f.path) +
              ru(": взято байт ") + std::to_string(f.offset) +
              (p.size.empty() ? std::string() : ru(" из ") + p.size) + " (" + p.text +
              ru("), звонков ") + std::to_string(f.calls) + ru(", обновлено ") + f.updated + "." +
              lacking(f));
  }
  if (shown.empty()) printLine(ru("Файлы данных в эту базу еще не заносились."));
  return kExitOk;
}

}  // namespace kordel::cli
