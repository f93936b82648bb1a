// The embedded backend: one SQLite file (by default beside the data file), in WAL mode so that
// readers (the analysis, db status) never wait for the writer.
//
// A writer keeps its file honest under it. After each transaction it checkpoints the log into
// the file and truncates it, without waiting for readers, so that the log never holds more than
// one batch (it grew to 4 MB by itself) and the connection holds nothing of its own between
// batches. Before each operation it checks that the name still names the file it opened (the
// same inode) with the same contents: the file's header carries a random identity
// (application_id) and a count of transactions (user_version) that only grows. A file deleted
// or replaced under it (a backup restored over it) is left alone: the connection is closed
// without a checkpoint, which would write this database's pages into the other file, and the
// name is opened anew. A writer whose file shares a disk with the data file stops writing while
// less than kDiskReserve is free there.
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <system_error>
#include <thread>

#include "files/file_access.h"
#include "files/file_path.h"
#include "files/text_codec.h"
#include "store/backend.h"
#include "store/call_database.h"

namespace kordel::store {

namespace {

// Step i brings the schema from version i to i + 1.
const char* const kSteps[] = {
    // 1: the calls and the marks of the data files.
    "CREATE TABLE data_files ("
    " id INTEGER PRIMARY KEY,"
    " site TEXT NOT NULL,"
    " path TEXT NOT NULL,"
    " taken_bytes INTEGER NOT NULL,"
    " fingerprint INTEGER NOT NULL,"
    " calls INTEGER NOT NULL DEFAULT 0,"
    " updated_at TEXT NOT NULL,"
    " UNIQUE (site, path));"
    "CREATE TABLE calls ("
    " id INTEGER PRIMARY KEY,"
    " site TEXT NOT NULL,"
    " line BLOB NOT NULL,"
    " start_time TEXT,"
    " duration INTEGER,"
    " hardware TEXT,"
    " programmed TEXT,"
    " trunk TEXT,"
    " dialed TEXT,"
    " marked_date INTEGER,"
    " marked_time INTEGER,"
    " marked_duration INTEGER,"
    " marked_number INTEGER,"
    " parse_error TEXT,"
    " pbx_serial TEXT,"
    " pbx_model TEXT,"
    " unit INTEGER,"
    " file_id INTEGER REFERENCES data_files (id),"
    " UNIQUE (site, line));",
    // 2: periods of one site are asked for by start.
    "CREATE INDEX calls_by_start ON calls (site, start_time);",
    // 3: lines the database refused, and gaps a replaced data file may have left.
    "CREATE TABLE set_aside_lines ("
    " id INTEGER PRIMARY KEY,"
    " site TEXT NOT NULL,"
    " file_id INTEGER REFERENCES data_files (id),"
    " offset INTEGER NOT NULL,"
    " line BLOB NOT NULL,"
    " reason TEXT,"
    " set_aside_at TEXT NOT NULL);"
    "ALTER TABLE data_files ADD COLUMN set_aside INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE data_files ADD COLUMN gaps INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE data_files ADD COLUMN last_gap_at INTEGER;"
    "ALTER TABLE data_files ADD COLUMN last_gap_time TEXT;",
};
static_assert(std::size(kSteps) == kSchemaVersion);

// A locked file is waited for this long per statement, in steps; the inserter then tries again
// later, so the wait only smooths over short transactions of other connections.
constexpr int kBusyStepMs = 20;
constexpr int kBusyLimitMs = 2000;
constexpr int kRowsBetweenChecks = 1024;
// What a row takes on the disk at most while it is written: the row and its index entries
// (about 280 bytes measured), in the log and then in the file.
constexpr std::uint64_t kBytesPerRow = 1024;

// The bytes of the file's header that tell this database from another.
struct Header {
  std::uint32_t transactions = 0;  // user_version
  std::uint32_t identity = 0;      // application_id
};
std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
// The header as the file holds it now, read through the connection's own open file (no other
// descriptor is opened): false when it is not an SQLite file's header.
bool readHeader(sqlite3* db, Header& header) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    return false;
  }
  unsigned char bytes[100];
  if (file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK ||
      std::memcmp(bytes, "SQLite format 3", 16) != 0) {
    return false;
  }
  header.transactions = bigEndian32(bytes + 60);
  header.identity = bigEndian32(bytes + 68);
  return true;
}

// A URI for sqlite3_open_v2 with SQLITE_OPEN_URI: the path with its special bytes escaped.
std::string fileUri(const std::string& path, const char* parameters) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri + "?" + parameters;
}

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  int prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  sqlite3_stmt* get() const { return stmt_; }
  void finalize() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  void text(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void textOrNull(int index, const std::string& value, bool present) {
    if (present) {
      text(index, value);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void blob(int index, const std::string& value) {
    sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void null(int index) { sqlite3_bind_null(stmt_, index); }
  std::string columnText(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p == nullptr
               ? std::string()
               : std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::string_view columnBlob(int column) const {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return p == nullptr
               ? std::string_view()
               : std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A value of the row that the database does not take: the rows without it may go.
bool refusedValue(int code) {
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
      return true;
    default:
      return false;
  }
}

bool transient(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
    case SQLITE_INTERRUPT:
      return true;
    default:
      return false;
  }
}

class SqliteDatabase : public CallDatabase {
 public:
  SqliteDatabase(std::string path, Access access) : path_(std::move(path)), access_(access) {}
  ~SqliteDatabase() override { close(); }

  std::string describe() const override { return "SQLite " + quotePath(path_); }

  Status open() override {
    if (db_ != nullptr) return Status();
    if (abandoned_) return Status::unavailable(ru("Работа с базой данных прекращена."));
    if (!isFileName(path_)) return Status::failed(describe() + ru(": неверное имя файла."));
    std::error_code statError;
    const auto type = std::filesystem::status(fsPath(path_), statError).type();
    if (!statError && type != std::filesystem::file_type::not_found &&
        type != std::filesystem::file_type::regular) {
      return Status::failed(describe() + ru(": не является обычным файлом."));
    }
    if (access_ == Access::kRead) return openForReading();
    if (type == std::filesystem::file_type::not_found) {
      // A new file takes room too: not on a disk the data file needs.
      if (Status s = roomFor(0, false); !s.ok()) return s;
    }
    const int opened =
        sqlite3_open_v2(path_.c_str(), &db_,  // SQLite takes UTF-8 names on every platform
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
      const Status s = error(opened, "");
      close();
      return s;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, &SqliteDatabase::busy, this);
    Status s = exec("PRAGMA journal_mode=WAL");
    if (s.ok()) s = exec("PRAGMA synchronous=NORMAL");
    if (s.ok()) s = exec("PRAGMA cache_size=-65536");
    // The log is written into the file after each transaction (checkpoint()), not by SQLite
    // when it has grown to 4 MB.
    if (s.ok()) s = exec("PRAGMA wal_autocheckpoint=0");
    if (s.ok()) s = migrate();
    if (s.ok()) s = learnIdentity();
    if (!s.ok()) close();
    return s;
  }

  void close() override {
    insertCall_.finalize();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
  }

  int foundSchemaVersion() const override { return found_; }

  void shareDiskWith(const std::string& path) override { diskPeer_ = path; }

  Status readMark(const std::string& site, const std::string& path, FileMark& mark) override {
    if (Status s = ready(); !s.ok()) return s;
    Statement q;
    if (q.prepare(db_, "SELECT taken_bytes, fingerprint FROM data_files WHERE site=? AND path=?") !=
        SQLITE_OK) {
      return error(sqlite3_errcode(db_), "");
    }
    q.text(1, cp1251ToUtf8(site));
    q.text(2, path);  // file names are UTF-8 already
    mark = FileMark{};
    const int rc = sqlite3_step(q.get());
    if (rc == SQLITE_ROW) {
      mark.known = true;
      mark.offset = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 0));
      mark.fingerprint = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 1));
      return Status();
    }
    return rc == SQLITE_DONE ? Status() : error(rc, "");
  }

  Status takeIn(const Intake& in, std::uint64_t& inserted) override {
    inserted = 0;
    if (access_ == Access::kRead) return readOnly();
    if (Status s = ready(); !s.ok()) return s;
    if (Status s = roomFor(in.rows.size(), true); !s.ok()) return s;
    if (Status s = exec("BEGIN IMMEDIATE"); !s.ok()) return s;
    const Status s = takeInLocked(in, inserted);
    if (!s.ok()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      inserted = 0;
      return s;
    }
    if (Status c = exec("COMMIT"); !c.ok()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      inserted = 0;
      return c;
    }
    checkpoint();
    noteHeader();
    return Status();
  }

  Status fileStates(std::vector<FileState>& states) override {
    states.clear();
    if (Status s = ready(); !s.ok()) return s;
    Statement q;
    // A reader may find an older schema, without the columns of lines set aside and gaps.
    const bool current = version_ >= 3;
    if (q.prepare(db_, std::string("SELECT site, path, taken_bytes, calls, updated_at") +
                           (current ? ", set_aside, gaps, last_gap_at, last_gap_time" : "") +
                           " FROM data_files ORDER BY site, path") != SQLITE_OK) {
      return error(sqlite3_errcode(db_), "");
    }
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
      FileState f;
      f.site = utf8ToCp1251(q.columnText(0));
      f.path = q.columnText(1);
      f.offset = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 2));
      f.calls = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 3));
      f.updated = q.columnText(4);
      if (current) {
        f.setAside = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 5));
        f.gaps = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 6));
        f.lastGapAt = static_cast<std::uint64_t>(sqlite3_column_int64(q.get(), 7));
        f.lastGapTime = q.columnText(8);
      }
      states.push_back(std::move(f));
    }
    return rc == SQLITE_DONE ? Status() : error(rc, "");
  }

  Status sites(std::vector<std::string>& sites) override {
    sites.clear();
    if (Status s = ready(); !s.ok()) return s;
    Statement q;
    if (q.prepare(db_,
                  "SELECT site FROM data_files GROUP BY site HAVING sum(calls) > 0 "
                  "ORDER BY site") != SQLITE_OK) {
      return error(sqlite3_errcode(db_), "");
    }
    int rc;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
      sites.push_back(utf8ToCp1251(q.columnText(0)));
    }
    return rc == SQLITE_DONE ? Status() : error(rc, "");
  }

  Status forEachLine(const LineQuery& query, const LineVisitor& visit) override {
    if (Status s = ready(); !s.ok()) return s;
    std::string sql = "SELECT site, line FROM calls WHERE 1";
    if (!query.sites.empty()) {
      sql += " AND site IN (";
      for (std::size_t i = 0; i < query.sites.size(); ++i) sql += i == 0 ? "?" : ",?";
      sql += ")";
    }
    sql += " AND (start_time IS NULL OR (1";
    if (!query.from.empty()) sql += " AND start_time >= ?";
    if (!query.to.empty()) sql += " AND start_time < ?";
    if (query.minDuration > 0) sql += " AND duration >= ?";
    if (query.direction == LineQuery::Direction::kIncoming) sql += " AND dialed = ''";
    if (query.direction == LineQuery::Direction::kOutgoing) sql += " AND dialed <> ''";
    sql += "))";
    Statement q;
    if (q.prepare(db_, sql) != SQLITE_OK) return error(sqlite3_errcode(db_), "");
    int index = 1;
    for (const std::string& site : query.sites) q.text(index++, cp1251ToUtf8(site));
    if (!query.from.empty()) q.text(index++, query.from);
    if (!query.to.empty()) q.text(index++, query.to);
    if (query.minDuration > 0) q.integer(index++, query.minDuration);

    std::string lastUtf8Site, lastSite;
    int rc;
    long rows = 0;
    while ((rc = sqlite3_step(q.get())) == SQLITE_ROW) {
      const std::string_view site(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(q.get(), 0)));
      if (site != lastUtf8Site) {
        lastUtf8Site.assign(site);
        lastSite = utf8ToCp1251(site);
      }
      if (!visit(lastSite, q.columnBlob(1))) return Status();
      if (++rows % kRowsBetweenChecks == 0 && abandoned_) {
        return Status::unavailable(ru("Работа с базой данных прекращена."));
      }
    }
    return rc == SQLITE_DONE ? Status() : error(rc, "");
  }

  void abandon() override { abandoned_ = true; }

 private:
  static int busy(void* self, int count) {
    auto* db = static_cast<SqliteDatabase*>(self);
    if (db->abandoned_ || db->noWait_ || count * kBusyStepMs >= kBusyLimitMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyStepMs));
    return 1;
  }

  Status ready() {
    if (abandoned_) return Status::unavailable(ru("Работа с базой данных прекращена."));
    if (db_ == nullptr) return open();
    return access_ == Access::kWrite ? checkIdentity() : Status();
  }

  Status readOnly() const {
    return Status::failed(describe() + ru(": открыта только для чтения."));
  }

  Status error(int code, const std::string& context) const {
    std::string text = describe() + ": ";
    if (!context.empty()) text += context + ": ";
    text += utf8ToCp1251(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
    if (refusedValue(code)) return Status::refused(text);
    return transient(code) ? Status::unavailable(text) : Status::failed(text);
  }

  Status exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return Status();
    std::string text = describe() + ": " + utf8ToCp1251(message != nullptr ? message : "");
    sqlite3_free(message);
    if (refusedValue(rc)) return Status::refused(text);
    return transient(rc) ? Status::unavailable(text) : Status::failed(text);
  }

  // A reader: it never makes, migrates or writes the database (query_only). A file it may write
  // is opened as SQLite's own tools open it, so that the last connection to close takes its
  // log and shared-memory files away again rather than leave them, owned by whoever read last,
  // beside a collector's file. A file it may not write (or on a read-only disk) SQLite opens
  // read-only; when the shared-memory file of the log cannot be made either and there is no
  // log, no writer can be at work (a writer makes the log) and the file is opened as immutable.
  Status openForReading() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool immutable = attempt == 1;
      const int opened =
          immutable ? sqlite3_open_v2(fileUri(path_, "immutable=1").c_str(), &db_,
                                      SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                      nullptr)
                    : sqlite3_open_v2(path_.c_str(), &db_,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      Status s = opened == SQLITE_OK ? Status() : error(opened, "");
      if (s.ok()) {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_handler(db_, &SqliteDatabase::busy, this);
        s = exec("PRAGMA query_only=ON");
      }
      if (s.ok()) s = readSchemaVersion();
      if (s.ok()) return s;
      const int code = db_ != nullptr ? sqlite3_errcode(db_) : opened;
      close();
      std::error_code missing;
      const bool log = std::filesystem::exists(fsPath(path_ + "-wal"), missing);
      if (immutable || log ||
          ((code & 0xFF) != SQLITE_CANTOPEN && (code & 0xFF) != SQLITE_READONLY)) {
        return s;
      }
    }
    return Status();
  }

  // The schema's version for a reader: any version up to this program's is read as it is.
  Status readSchemaVersion() {
    Statement q;
    if (q.prepare(db_, "SELECT coalesce(max(version), 0) FROM schema_version") != SQLITE_OK) {
      const int code = sqlite3_errcode(db_);
      if ((code & 0xFF) == SQLITE_ERROR) {
        return Status::failed(describe() + ru(": в файле нет базы данных звонков."));
      }
      return error(code, "");
    }
    const int rc = sqlite3_step(q.get());
    if (rc != SQLITE_ROW) return error(rc, "");
    found_ = sqlite3_column_int(q.get(), 0);
    version_ = found_;
    if (found_ > kSchemaVersion) return newerSchema(found_);
    return Status();
  }

  Status newerSchema(int version) const {
    return Status::failed(describe() + ru(": схема базы данных (версия ") +
                          std::to_string(version) + ru(") новее этой программы (версия ") +
                          std::to_string(kSchemaVersion) + ").");
  }

  Status migrate() {
    // A schema that is up to date is only read: no write lock, so that a reader (the analysis,
    // db status) does not wait for a collector's transaction.
    {
      Statement q;
      if (q.prepare(db_, "SELECT coalesce(max(version), 0) FROM schema_version") == SQLITE_OK &&
          sqlite3_step(q.get()) == SQLITE_ROW && sqlite3_column_int(q.get(), 0) == kSchemaVersion) {
        found_ = version_ = kSchemaVersion;
        return Status();
      }
    }
    if (Status s = exec("BEGIN IMMEDIATE"); !s.ok()) return s;
    Status s = exec(
        "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL,"
        " applied_at TEXT NOT NULL)");
    int version = 0;
    if (s.ok()) {
      Statement q;
      if (q.prepare(db_, "SELECT coalesce(max(version), 0) FROM schema_version") != SQLITE_OK ||
          sqlite3_step(q.get()) != SQLITE_ROW) {
        s = error(sqlite3_errcode(db_), "");
      } else {
        version = sqlite3_column_int(q.get(), 0);
      }
    }
    if (s.ok() && version > kSchemaVersion) s = newerSchema(version);
    for (int step = version; s.ok() && step < kSchemaVersion; ++step) {
      s = exec(kSteps[step]);
      if (s.ok()) {
        Statement q;
        q.prepare(db_,
                  "INSERT INTO schema_version (version, applied_at)"
                  " VALUES (?, datetime('now', 'localtime'))");
        q.integer(1, step + 1);
        if (sqlite3_step(q.get()) != SQLITE_DONE) s = error(sqlite3_errcode(db_), "");
      }
    }
    if (s.ok() && version < kSchemaVersion) {
      // The identity that tells this database's file from another (a copy restored over it,
      // another site's file). Zero is left to files of other programs.
      std::random_device random;
      std::uint32_t identity = 0;
      while (identity == 0) identity = random() & 0x7FFFFFFF;
      s = exec(("PRAGMA application_id=" + std::to_string(identity)).c_str());
    }
    if (s.ok()) s = exec("COMMIT");
    if (!s.ok()) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return s;
    }
    found_ = version;
    version_ = kSchemaVersion;
    return Status();
  }

  // After open: which file this connection writes, and what its header says.
  Status learnIdentity() {
    if (!fileIdOf(path_, fileId_)) return error(SQLITE_CANTOPEN, "");
    Statement q;
    if (q.prepare(db_, "PRAGMA application_id") != SQLITE_OK ||
        sqlite3_step(q.get()) != SQLITE_ROW) {
      return error(sqlite3_errcode(db_), "");
    }
    identity_ = static_cast<std::uint32_t>(sqlite3_column_int64(q.get(), 0));
    q.finalize();
    checkpoint();
    headerKnown_ = false;
    identityInFile_ = false;
    noteHeader();
    return Status();
  }

  // The header as the file holds it now, after this connection's own transaction.
  void noteHeader() {
    Header h;
    if (!readHeader(db_, h)) return;
    transactionsInFile_ = h.transactions;
    headerKnown_ = true;
    if (identity_ != 0 && h.identity == identity_) identityInFile_ = true;
  }

  // Whether the name still names the file this connection writes, with its contents.
  Status checkIdentity() {
    FileId now;
    if (!fileIdOf(path_, now)) {
      dropConnection();
      return Status::unavailable(
          describe() +
          ru(": файл базы данных удален, пока в него заносились звонки. Он будет создан заново и "
             "заполнен из файла данных."));
    }
    Header h;
    // Through the connection's own file: the one it writes, whose contents a copy put over it
    // in place has changed (one moved over it is another inode, seen above).
    bool same = now == fileId_ && readHeader(db_, h);
    if (same) {
      // The identity reaches the file with the first checkpoint after it was set.
      same = h.identity == identity_ || (!identityInFile_ && h.identity == 0);
      // Checkpoints (of any writer) only ever bring newer transactions into the file.
      if (same && headerKnown_) {
        same = static_cast<std::int32_t>(h.transactions - transactionsInFile_) >= 0;
      }
    }
    if (!same) {
      dropConnection();
      return Status::unavailable(
          describe() +
          ru(": файл базы данных заменен другим (например, восстановлен из копии). В него не "
             "записано ничего из прежнего; он будет открыт заново, и звонки будут заноситься в "
             "него."));
    }
    transactionsInFile_ = h.transactions;
    headerKnown_ = true;
    if (h.identity == identity_) identityInFile_ = true;
    return Status();
  }

  // Closes a connection whose file is gone or replaced without writing anything more: SQLite's
  // checkpoint on closing would write the log of this database into whatever the name holds.
  void dropConnection() {
    if (db_ != nullptr) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close();
  }

  // Writes the log into the file and empties it, without waiting for readers: one that is
  // reading keeps the rest of the log for the next time.
  void checkpoint() {
    noWait_ = true;
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    noWait_ = false;
  }

  // kNoRoom when writing `rows` rows would leave less than kDiskReserve free on a disk the
  // database shares with the data file.
  Status roomFor(std::size_t rows, bool opened) {
    if (diskPeer_.empty()) return Status();
    const std::filesystem::path native = fsPath(path_);
    const std::filesystem::path folder =
        native.has_parent_path() ? native.parent_path() : std::filesystem::path(".");
    FileId peer, own;
    if (!fileIdOf(diskPeer_, peer) || !fileIdOf(pathString(folder), own) ||
        peer.device != own.device) {
      return Status();
    }
    const std::uint64_t need = kDiskReserve + rows * kBytesPerRow;
    std::error_code error;
    std::uint64_t available = std::filesystem::space(folder, error).available;
    if (error) return Status();
    if (available < need && opened) {
      checkpoint();
      available = std::filesystem::space(folder, error).available;
      if (error) return Status();
    }
    if (available >= need) return Status();
    return Status::noRoom(
        describe() + ru(": на диске файла данных свободно ") + std::to_string(available >> 20) +
        ru(" МБ. База данных не занимает последние ") + std::to_string(kDiskReserve >> 20) +
        ru(" МБ, чтобы их хватило файлу данных; звонки будут занесены, когда место освободится."));
  }

  Status takeInLocked(const Intake& in, std::uint64_t& inserted) {
    const std::string site = cp1251ToUtf8(in.site);
    const std::string& path = in.path;
    Statement mark;
    if (in.expected.known) {
      mark.prepare(db_,
                   "UPDATE data_files SET taken_bytes=?, fingerprint=?,"
                   " updated_at=datetime('now', 'localtime')"
                   " WHERE site=? AND path=? AND taken_bytes=? AND fingerprint=? RETURNING id");
      mark.integer(5, static_cast<std::int64_t>(in.expected.offset));
      mark.integer(6, static_cast<std::int64_t>(in.expected.fingerprint));
    } else {
      mark.prepare(
          db_,
          "INSERT INTO data_files (taken_bytes, fingerprint, site, path, calls, updated_at)"
          " VALUES (?, ?, ?, ?, 0, datetime('now', 'localtime'))"
          " ON CONFLICT (site, path) DO NOTHING RETURNING id");
    }
    if (mark.get() == nullptr) return error(sqlite3_errcode(db_), "");
    mark.integer(1, static_cast<std::int64_t>(in.next.offset));
    mark.integer(2, static_cast<std::int64_t>(in.next.fingerprint));
    mark.text(3, site);
    mark.text(4, path);
    const int rc = sqlite3_step(mark.get());
    if (rc == SQLITE_DONE) {
      return Status::conflict(describe() + ru(": отметку файла данных передвинул другой процесс."));
    }
    if (rc != SQLITE_ROW) return error(rc, "");
    const std::int64_t fileId = sqlite3_column_int64(mark.get(), 0);
    mark.reset();

    if (insertCall_.get() == nullptr &&
        insertCall_.prepare(
            db_,
            "INSERT INTO calls (site, line, start_time, duration, hardware, programmed, trunk,"
            " dialed, marked_date, marked_time, marked_duration, marked_number, parse_error,"
            " pbx_serial, pbx_model, unit, file_id)"
            " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (site, line) DO NOTHING") !=
            SQLITE_OK) {
      return error(sqlite3_errcode(db_), "");
    }
    Statement& q = insertCall_;
    std::size_t done = 0;
    for (const CallRow& row : in.rows) {
      q.reset();
      q.text(1, site);
      q.blob(2, row.line);
      if (row.parsed) {
        q.text(3, row.start);
        q.integer(4, row.duration);
        q.text(5, row.hardware);
        q.text(6, row.programmed);
        q.text(7, row.trunk);
        q.text(8, row.dialed);
        q.integer(9, row.markedDate);
        q.integer(10, row.markedTime);
        q.integer(11, row.markedDuration);
        q.integer(12, row.markedNumber);
      } else {
        q.text(13, row.parseError);
      }
      q.textOrNull(14, row.pbxSerial, !row.pbxSerial.empty());
      q.textOrNull(15, row.pbxModel, !row.pbxModel.empty());
      if (row.unit) {
        q.integer(16, *row.unit);
      } else {
        q.null(16);
      }
      q.integer(17, fileId);
      const int step = sqlite3_step(q.get());
      if (step != SQLITE_DONE) {
        const Status s = error(step, "");
        q.reset();
        return s;
      }
      inserted += static_cast<std::uint64_t>(sqlite3_changes(db_));
      if (++done % kRowsBetweenChecks == 0 && abandoned_) {
        q.reset();
        return Status::unavailable(ru("Работа с базой данных прекращена."));
      }
    }
    q.reset();
    std::int64_t setAside = 0;
    for (const SetAsideLine& line : in.setAside) {
      // Once per line and place, however often the file is taken in again.
      Statement aside;
      aside.prepare(db_,
                    "INSERT INTO set_aside_lines (site, file_id, offset, line, reason,"
                    " set_aside_at) SELECT ?1, ?2, ?3, ?4, ?5, datetime('now', 'localtime')"
                    " WHERE NOT EXISTS (SELECT 1 FROM set_aside_lines"
                    " WHERE file_id = ?2 AND offset = ?3 AND line = ?4)");
      aside.text(1, site);
      aside.integer(2, fileId);
      aside.integer(3, static_cast<std::int64_t>(line.offset));
      aside.blob(4, line.line);
      aside.text(5, line.reason);
      const int step = sqlite3_step(aside.get());
      if (step != SQLITE_DONE) return error(step, "");
      setAside += sqlite3_changes(db_);
    }
    Statement count;
    count.prepare(db_,
                  "UPDATE data_files SET calls = calls + ?, set_aside = set_aside + ?,"
                  " gaps = gaps + ?, last_gap_at = coalesce(?, last_gap_at),"
                  " last_gap_time = CASE WHEN ? THEN datetime('now', 'localtime')"
                  " ELSE last_gap_time END WHERE id = ?");
    count.integer(1, static_cast<std::int64_t>(inserted));
    count.integer(2, setAside);
    count.integer(3, in.gapAt ? 1 : 0);
    if (in.gapAt) {
      count.integer(4, static_cast<std::int64_t>(*in.gapAt));
    } else {
      count.null(4);
    }
    count.integer(5, in.gapAt ? 1 : 0);
    count.integer(6, fileId);
    const int counted = sqlite3_step(count.get());
    if (counted != SQLITE_DONE) return error(counted, "");
    // One more transaction in the file's header (see checkIdentity).
    Statement version;
    if (version.prepare(db_, "PRAGMA user_version") != SQLITE_OK ||
        sqlite3_step(version.get()) != SQLITE_ROW) {
      return error(sqlite3_errcode(db_), "");
    }
    const auto transactions = static_cast<std::uint32_t>(sqlite3_column_int64(version.get(), 0));
    version.finalize();
    return exec(
        ("PRAGMA user_version=" + std::to_string(static_cast<std::int32_t>(transactions + 1)))
            .c_str());
  }

  std::string path_;
  Access access_;
  sqlite3* db_ = nullptr;
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> noWait_{false};
  int found_ = 0;
  int version_ = 0;  // the schema in use: this program's after a migration, else as found
  Statement insertCall_;
  std::string diskPeer_;  // the data file's name, or empty
  // The file this connection writes (see checkIdentity).
  FileId fileId_;
  std::uint32_t identity_ = 0;
  bool identityInFile_ = false;
  bool headerKnown_ = false;
  std::uint32_t transactionsInFile_ = 0;
};

}  // namespace

bool sqliteBuiltIn() { return true; }

std::unique_ptr<CallDatabase> makeSqliteDatabase(const std::string& path, Access access) {
  return std::make_unique<SqliteDatabase>(path, access);
}

}  // namespace kordel::store
