// The central backend: a PostgreSQL server that several collectors (sites) write into at once.
// Everything waits on the connection's socket in short steps, so that abandon() ends a wait for
// a server that went away; keepalives notice a server that vanished without closing.
#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "files/text_codec.h"
#include "store/backend.h"
#include "store/call_database.h"
#include "store/database_choice.h"
#include "store/socket_wait.h"

namespace kordel::store {

namespace {

// Step i brings the schema from version i to i + 1.
const char* const kSteps[] = {
    // 1: the calls and the marks of the data files.
    "CREATE TABLE data_files ("
    " id bigserial PRIMARY KEY,"
    " site text NOT NULL,"
    " path text NOT NULL,"
    " taken_bytes bigint NOT NULL,"
    " fingerprint bigint NOT NULL,"
    " calls bigint NOT NULL DEFAULT 0,"
    " updated_at timestamp NOT NULL,"
    " UNIQUE (site, path));"
    "CREATE TABLE calls ("
    " id bigserial PRIMARY KEY,"
    " site text NOT NULL,"
    " line bytea NOT NULL,"
    " start_time timestamp without time zone,"
    " duration integer,"
    " hardware text,"
    " programmed text,"
    " trunk text,"
    " dialed text,"
    " marked_date boolean,"
    " marked_time boolean,"
    " marked_duration boolean,"
    " marked_number boolean,"
    " parse_error text,"
    " pbx_serial text,"
    " pbx_model text,"
    " unit integer,"
    " file_id bigint REFERENCES data_files (id),"
    " UNIQUE (site, line));",
    // 2: periods of one site are asked for by start.
    "CREATE INDEX calls_by_start ON calls (site, start_time);",
    // 3: lines the database refused, and gaps a replaced data file may have left. A call is
    // told apart by the hash of its line, so that a line longer than an index entry may hold
    // (about 2.7 KB) is stored as the SQLite backend stores it.
    "CREATE TABLE set_aside_lines ("
    " id bigserial PRIMARY KEY,"
    " site text NOT NULL,"
    " file_id bigint REFERENCES data_files (id),"
    " \"offset\" bigint NOT NULL,"
    " line bytea NOT NULL,"
    " reason text,"
    " set_aside_at timestamp NOT NULL);"
    "ALTER TABLE data_files ADD COLUMN set_aside bigint NOT NULL DEFAULT 0,"
    " ADD COLUMN gaps bigint NOT NULL DEFAULT 0, ADD COLUMN last_gap_at bigint,"
    " ADD COLUMN last_gap_time timestamp;"
    "CREATE UNIQUE INDEX calls_identity ON calls (site, sha256(line));"
    "ALTER TABLE calls DROP CONSTRAINT IF EXISTS calls_site_line_key;",
};
// Ties the number of steps to kSchemaVersion, so a step added without raising the version, or the
// reverse, does not compile; with three steps here the version is 3.
static_assert(std::size(kSteps) == kSchemaVersion);

// Taken by every process that migrates, so that collectors starting together migrate once.
constexpr long long kMigrationLock = 0x4B6F7264656C;  // "Kordel"
// The whole connection attempt, over all its polling rounds, gives up after 15 s with an
// unavailable status.
constexpr int kConnectTimeoutMs = 15000;
// No socket wait lasts longer than this, so a flag set by abandon() on another thread is seen
// within about 100 ms.
constexpr int kWaitStepMs = 100;

// The columns a batch brings, in the order of the COPY lines.
constexpr const char* kRowColumns =
    "site, line, start_time, duration, hardware, programmed, trunk, dialed, marked_date,"
    " marked_time, marked_duration, marked_number, parse_error, pbx_serial, pbx_model, unit";

// Installed on each new connection in connect(), so server notices (such as those of CREATE TABLE
// IF NOT EXISTS) are dropped instead of going to libpq's default printer on stderr.
void ignoreNotice(void*, const char*) {}

// Sole owner of a PGresult, freed with PQclear; it can be moved but not copied, and an empty one
// holds nullptr.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& other) noexcept : r_(other.r_) { other.r_ = nullptr; }
  // Swaps rather than frees: in out = Result(PQgetResult(conn_)) the old result of `out` is freed
  // when the temporary dies at the end of that statement.
  Result& operator=(Result&& other) noexcept {
    std::swap(r_, other.r_);
    return *this;
  }
  PGresult* get() const { return r_; }
  int rows() const { return PQntuples(r_); }
  // Uses PQgetlength so every byte is kept, embedded NULs included; a NULL column comes back as an
  // empty string.
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(r_, row, column),
                       static_cast<std::size_t>(PQgetlength(r_, row, column)));
  }

 private:
  PGresult* r_ = nullptr;
};

// COPY text format: backslash, tab, line ends escaped; NULL as \N.
void copyText(std::string& out, const std::string& value) {
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}
// Every field but the last ends with a tab, the last with a newline; for example ("x", present)
// then ("", absent, last) gives "x", tab, backslash, N, newline.
void copyField(std::string& out, const std::string& value, bool present, bool last = false) {
  if (present) {
    copyText(out, value);
  } else {
    out += "\\N";
  }
  out += last ? '\n' : '\t';
}
// The text form of a bytea value: "\x" and its bytes in hex.
std::string byteaText(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
// The same hex as byteaText with the leading backslash doubled, because COPY's text format removes
// one level of escaping; always ends in a tab, since line is the second of the sixteen columns and
// never NULL.
void copyBytea(std::string& out, const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\\\x";  // the bytea text "\x..." with its backslash escaped for COPY
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += '\t';
}

// COPY's binary format is in network byte order; the caller checks that four bytes are there
// before calling.
std::uint32_t bigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         u[3];
}

// libpq's message as one line: its lines (and their leading tabs) joined by spaces.
std::string trimmedMessage(const char* message) {
  std::string text;
  for (const char* p = message != nullptr ? message : ""; *p != '\0'; ++p) {
    const bool blank = *p == '\n' || *p == '\t' || *p == '\r';
    if (blank) {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += *p;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return utf8ToCp1251(text);
}

// Holds at most one libpq connection, opened lazily: every public query method calls ready(),
// which reconnects after close(), so a connection lost on one call is made again on the next.
class PostgresDatabase : public CallDatabase {
 public:
  PostgresDatabase(std::string conninfo, Access access)
      : conninfo_(std::move(conninfo)), access_(access) {}
  ~PostgresDatabase() override { close(); }

  // Parses the connection string again on each call and names only host, hostaddr, port, dbname
  // and user; a string libpq cannot parse gives "PostgreSQL" alone.
  std::string describe() const override {
    std::string text = "PostgreSQL";
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo_.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr) return text;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (o->val == nullptr || *o->val == '\0') continue;
      const std::string key = o->keyword;
      if (key == "host" || key == "hostaddr" || key == "port" || key == "dbname" || key == "user") {
        text += " " + key + "=" + quoteUtf8ForMessage(o->val, 80);
      }
    }
    PQconninfoFree(options);
    // A password with an unescaped "@" in a URI is partly read as the host.
    return withoutPasswords(text, conninfo_);
  }

  // A live connection is reused; otherwise a reader only checks the schema version, while a writer
  // migrates and makes the session's staging table. Being temporary, that table dies with the
  // connection and is made again on each reconnect; ON COMMIT DELETE ROWS empties it at every
  // commit, and WITH NO DATA gives it the column types of calls without rows.
  Status open() override {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return Status();
    close();
    if (abandoned_) return stoppedStatus();
    if (Status s = connect(); !s.ok()) {
      close();
      return s;
    }
    if (access_ == Access::kRead) {
      Status s = readSchemaVersion();
      if (!s.ok()) close();
      return s;
    }
    Status s = migrate();
    if (s.ok()) {
      s = simple("CREATE TEMP TABLE incoming_calls ON COMMIT DELETE ROWS AS SELECT " +
                 std::string(kRowColumns) + " FROM calls WITH NO DATA");
    }
    if (!s.ok()) close();
    return s;
  }

  // Leaving conn_ null is what makes the next ready() reconnect; calling this twice is harmless.
  void close() override {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
  }

  int foundSchemaVersion() const override { return found_; }

  // With no row for the site and path the mark stays default, with known false; the fingerprint is
  // stored as a signed bigint, so 2^64-1 is kept as -1 and read back here as 2^64-1.
  Status readMark(const std::string& site, const std::string& path, FileMark& mark) override {
    if (Status s = ready(); !s.ok()) return s;
    Result r;
    if (Status s =
            query("SELECT taken_bytes, fingerprint FROM data_files WHERE site=$1 AND path=$2",
                  {cp1251ToUtf8(site), path}, r);  // file names are UTF-8 already
        !s.ok()) {
      return s;
    }
    mark = FileMark{};
    if (r.rows() > 0) {
      mark.known = true;
      mark.offset = std::stoull(r.text(0, 0));
      mark.fingerprint = static_cast<std::uint64_t>(std::stoll(r.text(0, 1)));
    }
    return Status();
  }

  // The mark's move, the lines set aside, the rows and the counters go in one transaction: on any
  // failure, commit included, it is rolled back and inserted is reset to 0, so the mark never runs
  // ahead of the calls.
  Status takeIn(const Intake& in, std::uint64_t& inserted) override {
    inserted = 0;
    if (access_ == Access::kRead) {
      return Status::failed(describe() + ru(": открыта только для чтения."));
    }
    if (Status s = ready(); !s.ok()) return s;
    if (Status s = simple("BEGIN"); !s.ok()) return s;
    const Status s = takeInLocked(in, inserted);
    if (!s.ok()) {
      rollback();
      inserted = 0;
      return s;
    }
    if (Status c = simple("COMMIT"); !c.ok()) {
      rollback();
      inserted = 0;
      return c;
    }
    return Status();
  }

  // The column list depends on the schema in use: before version 3 the set-aside and gap fields
  // stay at their defaults; coalesce turns a file with no gap into lastGapAt 0 and an empty
  // lastGapTime.
  Status fileStates(std::vector<FileState>& states) override {
    states.clear();
    if (Status s = ready(); !s.ok()) return s;
    Result r;
    // A reader may find an older schema, without the columns of lines set aside and gaps.
    const bool current = version_ >= 3;
    if (Status s = query(std::string("SELECT site, path, taken_bytes, calls,"
                                     " to_char(updated_at, 'YYYY-MM-DD HH24:MI:SS')") +
                             (current ? ", set_aside, gaps, coalesce(last_gap_at, 0),"
                                        " coalesce(to_char(last_gap_time,"
                                        " 'YYYY-MM-DD HH24:MI:SS'), '')"
                                      : "") +
                             " FROM data_files ORDER BY site, path",
                         {}, r);
        !s.ok()) {
      return s;
    }
    for (int i = 0; i < r.rows(); ++i) {
      FileState f;
      f.site = utf8ToCp1251(r.text(i, 0));
      f.path = r.text(i, 1);
      f.offset = std::stoull(r.text(i, 2));
      f.calls = std::stoull(r.text(i, 3));
      f.updated = r.text(i, 4);
      if (current) {
        f.setAside = std::stoull(r.text(i, 5));
        f.gaps = std::stoull(r.text(i, 6));
        f.lastGapAt = std::stoull(r.text(i, 7));
        f.lastGapTime = r.text(i, 8);
      }
      states.push_back(std::move(f));
    }
    return Status();
  }

  // Only sites whose files together hold at least one call are listed, in order of name.
  Status sites(std::vector<std::string>& sites) override {
    sites.clear();
    if (Status s = ready(); !s.ok()) return s;
    Result r;
    if (Status s = query("SELECT site FROM data_files GROUP BY site HAVING sum(calls) > 0"
                         " ORDER BY site",
                         {}, r);
        !s.ok()) {
      return s;
    }
    for (int i = 0; i < r.rows(); ++i) sites.push_back(utf8ToCp1251(r.text(i, 0)));
    return Status();
  }

  // COPY cannot take parameters, so the filter is built as text and values are quoted by
  // PQescapeLiteral. For sites A and B and minDuration 60 it reads TRUE AND site IN ('A','B') AND
  // (start_time IS NULL OR (TRUE AND duration >= 60)): a call without a start time passes every
  // time, duration and direction filter.
  Status forEachLine(const LineQuery& query, const LineVisitor& visit) override {
    if (Status s = ready(); !s.ok()) return s;
    // COPY takes no parameters: the values are quoted by libpq.
    std::string where = "TRUE";
    if (!query.sites.empty()) {
      where += " AND site IN (";
      for (std::size_t i = 0; i < query.sites.size(); ++i) {
        if (i > 0) where += ",";
        where += literal(cp1251ToUtf8(query.sites[i]));
      }
      where += ")";
    }
    where += " AND (start_time IS NULL OR (TRUE";
    if (!query.from.empty()) where += " AND start_time >= " + literal(query.from) + "::timestamp";
    if (!query.to.empty()) where += " AND start_time < " + literal(query.to) + "::timestamp";
    if (query.minDuration > 0) where += " AND duration >= " + std::to_string(query.minDuration);
    if (query.direction == LineQuery::Direction::kIncoming) where += " AND dialed = ''";
    if (query.direction == LineQuery::Direction::kOutgoing) where += " AND dialed <> ''";
    where += "))";
    const std::string sql =
        "COPY (SELECT site, line FROM calls WHERE " + where + ") TO STDOUT (FORMAT binary)";
    // Binary COPY brings each line's bytes with their length, with no text escaping to undo.
    if (PQsendQuery(conn_, sql.c_str()) == 0) return connectionError();
    Result start;
    if (Status s = nextResult(start); !s.ok()) return s;
    if (PQresultStatus(start.get()) != PGRES_COPY_OUT) return queryFailed(start);

    bool headerSeen = false;
    bool stopped = false;
    std::string lastUtf8Site, lastSite;
    for (;;) {
      char* buffer = nullptr;
      // Asynchronous mode returns 0 while no complete row has arrived; the socket is then waited
      // on in abandon-aware steps and the input consumed before trying again.
      const int got = PQgetCopyData(conn_, &buffer, 1);
      if (got == 0) {
        if (Status s = waitReadable(); !s.ok()) return s;
        if (PQconsumeInput(conn_) == 0) return connectionError();
        continue;
      }
      if (got == -1) break;  // the end of the copy
      // -1 is the normal end of the copy; -2, or anything else below zero, is a connection error.
      if (got < 0) return connectionError();
      std::string_view data(buffer, static_cast<std::size_t>(got));
      bool ok = true;
      // The header comes only before the first rows: 11 bytes of signature, 4 of flags, 4 giving
      // an extension's length, then the extension; with an extension of 0, 19 bytes are skipped.
      if (!headerSeen) {
        // "PGCOPY\n\377\r\n\0", flags, then the length of a header extension.
        constexpr std::size_t kSignature = 11;
        ok = data.size() >= kSignature + 8;
        if (ok) {
          const std::uint32_t extension = bigEndian32(data.data() + kSignature + 4);
          ok = data.size() >= kSignature + 8 + extension;
          if (ok) data.remove_prefix(kSignature + 8 + extension);
        }
        headerSeen = true;
      }
      // Each row is a 16-bit field count, then for each field a 32-bit length and its bytes; a
      // count of -1 is the trailer. A count other than 2, a NULL (length 0xFFFFFFFF) or a row cut
      // short marks the data as malformed.
      while (ok && !stopped && data.size() >= 2) {
        const auto fields = static_cast<std::int16_t>((static_cast<unsigned char>(data[0]) << 8) |
                                                      static_cast<unsigned char>(data[1]));
        data.remove_prefix(2);
        if (fields == -1) break;  // the trailer
        std::string_view values[2];
        ok = fields == 2;
        for (int i = 0; ok && i < 2; ++i) {
          ok = data.size() >= 4;
          if (!ok) break;
          const std::uint32_t length = bigEndian32(data.data());
          data.remove_prefix(4);
          ok = length != 0xFFFFFFFFu && data.size() >= length;
          if (ok) {
            values[i] = data.substr(0, length);
            data.remove_prefix(length);
          }
        }
        if (!ok) break;
        // The site is converted to Windows-1251 only when it differs from the previous row's.
        if (values[0] != lastUtf8Site) {
          lastUtf8Site.assign(values[0]);
          lastSite = utf8ToCp1251(values[0]);
        }
        // Both views point into libpq's buffer, freed just below, so a visitor must copy what it
        // keeps; returning false ends the reading.
        if (!visit(lastSite, values[1])) stopped = true;
      }
      PQfreemem(buffer);
      if (!ok) {
        close();
        return Status::failed(describe() + ru(": сервер прислал строки в неожиданном виде."));
      }
      // A visitor that stopped gets an ok status, an abandon an unavailable one; in both cases the
      // unread rows go with the dropped connection.
      if (stopped || abandoned_) {
        // The rest of the copy is not wanted: the connection is dropped rather than drained.
        close();
        return stopped ? Status() : stoppedStatus();
      }
    }
    Result end;
    if (Status s = nextResult(end); !s.ok()) return s;
    if (PQresultStatus(end.get()) != PGRES_COMMAND_OK) return queryFailed(end);
    // Reads the query's results to their end, so the connection can take the next command.
    return drain();
  }

  // Only sets the atomic flag, so it may be called from another thread while a wait runs; socket
  // waits, connect and COPY batches check it.
  void abandon() override { abandoned_ = true; }

 private:
  Status stoppedStatus() const {
    return Status::unavailable(ru("Работа с базой данных прекращена."));
  }

  // Refuses at once after abandon(); otherwise reconnects when needed.
  Status ready() {
    if (abandoned_) return stoppedStatus();
    return open();
  }

  // libpq's words, which may quote the host or the string.
  std::string serverText(const char* message) const {
    return withoutPasswords(trimmedMessage(message), conninfo_);
  }

  // The message is read before close(), because PQfinish frees it with the connection; unavailable
  // tells the inserter to try again later.
  Status connectionError() {
    const Status s = Status::unavailable(describe() + ": " + serverText(PQerrorMessage(conn_)));
    close();
    return s;
  }

  // For example SQLSTATE 23505 (a unique violation) gives refused, 08006 gives unavailable and
  // 42P01 gives failed; any code counts as unavailable once the connection itself is no longer OK,
  // and such a connection is closed.
  Status resultError(const Result& r) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    const std::string text = describe() + ": " + serverText(PQresultErrorMessage(r.get()));
    // Class 08 (connection), 53 (resources: disk full, out of memory), 57 (operator
    // intervention: a server shutting down), 40 (a transaction rolled back, e.g. a deadlock)
    // and 55P03 (a lock not available) may pass; the rest are faults of their own. Of those,
    // class 22 (a value the type does not take), 23 (a constraint) and 54 (a limit, such as the
    // size of an index entry) are the rows' own: other rows may go.
    const std::string code = state != nullptr ? state : "";
    const bool passing = code.rfind("08", 0) == 0 || code.rfind("53", 0) == 0 ||
                         code.rfind("57", 0) == 0 || code.rfind("40", 0) == 0 || code == "55P03" ||
                         PQstatus(conn_) != CONNECTION_OK;
    const bool rows =
        code.rfind("22", 0) == 0 || code.rfind("23", 0) == 0 || code.rfind("54", 0) == 0;
    if (PQstatus(conn_) != CONNECTION_OK) close();
    if (passing) return Status::unavailable(text);
    return rows ? Status::refused(text) : Status::failed(text);
  }

  // Waits until the socket can be read (or written): false when abandoned or the socket fails.
  Status waitSocket(bool forWrite, int timeoutMs) {
    const int socket = PQsocket(conn_);
    if (socket < 0) return connectionError();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (abandoned_) {
        close();
        return stoppedStatus();
      }
      const SocketWait waited = store::waitSocket(socket, forWrite, kWaitStepMs);
      if (waited == SocketWait::kReady) return Status();
      if (waited == SocketWait::kFailed) return connectionError();
      if (timeoutMs > 0 &&
          std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs)) {
        close();
        return Status::unavailable(describe() + ru(": сервер не ответил вовремя."));
      }
    }
  }
  Status waitReadable() { return waitSocket(false, 0); }

  // With expand_dbname set to 1, the dbname entry, the whole connection string, is expanded by
  // libpq and its settings override the earlier entries. lock_timeout makes a statement stuck on a
  // lock fail after 30 s with 55P03, which resultError reports as unavailable; the keepalive and
  // tcp_user_timeout values let the socket see a vanished server.
  Status connect() {
    // Ours first: a connection string that names any of them takes its own value.
    const char* keys[] = {"keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "application_name",
                          "client_encoding",
                          "options",
                          "dbname",
                          nullptr};
    // A reader's transactions are read-only on the server too.
    const char* options = access_ == Access::kRead
                              ? "-c lock_timeout=30s -c default_transaction_read_only=on"
                              : "-c lock_timeout=30s";
    const char* values[] = {
        "1", "10", "5", "3", "30000", "kordel", "UTF8", options, conninfo_.c_str(), nullptr};
    conn_ = PQconnectStartParams(keys, values, 1);
    if (conn_ == nullptr) return Status::unavailable(describe() + ru(": нет памяти."));
    if (PQstatus(conn_) == CONNECTION_BAD) return connectionError();
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // libpq's asynchronous connect begins as if polling had asked to write.
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (polling != PGRES_POLLING_OK) {
      if (polling == PGRES_POLLING_FAILED) return connectionError();
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      // A wait of 0 would be one without end: the time is up.
      const int left = kConnectTimeoutMs - static_cast<int>(spent);
      if (left <= 0) {
        close();
        return Status::unavailable(describe() + ru(": сервер не ответил вовремя."));
      }
      // Each round waits at most for the time left, in 100 ms steps inside waitSocket.
      if (Status s = waitSocket(polling == PGRES_POLLING_WRITING, left); !s.ok()) return s;
      polling = PQconnectPoll(conn_);
    }
    return Status();
  }

  // The error of a result that ends a query early, after reading the query's other results, so
  // that the connection can take the next one.
  Status queryFailed(const Result& r) {
    const Status error = resultError(r);
    if (conn_ != nullptr) drain();
    return error;
  }

  // The next result of the query in progress (empty at its end).
  Status nextResult(Result& out) {
    for (;;) {
      if (PQconsumeInput(conn_) == 0) return connectionError();
      if (PQisBusy(conn_) == 0) break;
      if (Status s = waitReadable(); !s.ok()) return s;
    }
    out = Result(PQgetResult(conn_));
    return Status();
  }

  // Reads the results of the query in progress to its end; the first error is returned.
  Status drain() {
    Status first;
    for (;;) {
      Result r;
      if (Status s = nextResult(r); !s.ok()) return s;
      if (r.get() == nullptr) return first;
      const ExecStatusType t = PQresultStatus(r.get());
      if (first.ok() && t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) first = resultError(r);
      if (conn_ == nullptr) return first;
    }
  }

  // PQsendQuery takes several statements separated by semicolons, as migrate uses, and drain reads
  // all their results.
  Status simple(const std::string& sql) {
    if (PQsendQuery(conn_, sql.c_str()) == 0) return connectionError();
    return drain();
  }

  // `nulls`, when given, says which parameters are NULL.
  Status query(const std::string& sql, const std::vector<std::string>& params, Result& out,
               const std::vector<bool>& nulls = {}) {
    std::vector<const char*> values;
    for (std::size_t i = 0; i < params.size(); ++i) {
      values.push_back(i < nulls.size() && nulls[i] ? nullptr : params[i].c_str());
    }
    if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0) == 0) {
      return connectionError();
    }
    Status first;
    for (;;) {
      Result r;
      if (Status s = nextResult(r); !s.ok()) return s;
      if (r.get() == nullptr) return first;
      const ExecStatusType t = PQresultStatus(r.get());
      if (first.ok() && t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) {
        first = resultError(r);
        if (conn_ == nullptr) return first;
      } else if (first.ok()) {
        out = std::move(r);
      }
    }
  }

  // When even ROLLBACK fails the connection is closed, and ending the session makes the server
  // drop the open transaction.
  void rollback() {
    if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) {
      if (!simple("ROLLBACK").ok()) close();
    }
  }

  // When quoting fails the keyword NULL is used, and a comparison with NULL matches no row.
  std::string literal(const std::string& utf8) {
    char* quoted = PQescapeLiteral(conn_, utf8.c_str(), utf8.size());
    std::string text = quoted != nullptr ? quoted : "NULL";
    PQfreemem(quoted);
    return text;
  }

  Status newerSchema(int version) const {
    return Status::failed(describe() + ru(": схема базы данных (версия ") +
                          std::to_string(version) + ru(") новее этой программы (версия ") +
                          std::to_string(kSchemaVersion) + ").");
  }

  // The schema's version for a reader: any version up to this program's is read as it is.
  Status readSchemaVersion() {
    Result r;
    if (Status s = query("SELECT to_regclass('schema_version') IS NOT NULL", {}, r); !s.ok()) {
      return s;
    }
    if (r.rows() != 1 || r.text(0, 0) != "t") {
      return Status::failed(
          describe() + ru(": в базе данных нет таблиц звонков: в нее еще ничего не заносилось."));
    }
    if (Status s = query("SELECT coalesce(max(version), 0) FROM schema_version", {}, r); !s.ok()) {
      return s;
    }
    found_ = r.rows() == 1 ? std::stoi(r.text(0, 0)) : 0;
    version_ = found_;
    if (found_ > kSchemaVersion) return newerSchema(found_);
    return Status();
  }

  // The fast path returns when the schema is current; when schema_version is missing the query
  // merely fails and the connection stays. The real work runs in one transaction under an advisory
  // transaction lock: a process waiting on it then finds the version the first one committed and
  // runs no steps. From version 1, kSteps[1] and kSteps[2] run, recording versions 2 and 3; any
  // failure rolls them all back.
  Status migrate() {
    {
      // A schema that is up to date is only read.
      Result r;
      if (query("SELECT coalesce(max(version), 0) FROM schema_version", {}, r).ok() &&
          r.rows() == 1 && r.text(0, 0) == std::to_string(kSchemaVersion)) {
        found_ = version_ = kSchemaVersion;
        return Status();
      }
      if (conn_ == nullptr) return Status::unavailable(describe() + ru(": соединение потеряно."));
    }
    if (Status s = simple("BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) +
                          ");"
                          " CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL,"
                          " applied_at timestamp NOT NULL DEFAULT localtimestamp)");
        !s.ok()) {
      rollback();
      return s;
    }
    Result r;
    Status s = query("SELECT coalesce(max(version), 0) FROM schema_version", {}, r);
    int version = 0;
    if (s.ok()) version = std::stoi(r.text(0, 0));
    if (s.ok() && version > kSchemaVersion) s = newerSchema(version);
    for (int step = version; s.ok() && step < kSchemaVersion; ++step) {
      s = simple(kSteps[step]);
      if (s.ok()) {
        s = simple("INSERT INTO schema_version (version, applied_at) VALUES (" +
                   std::to_string(step + 1) + ", localtimestamp)");
      }
    }
    if (s.ok()) s = simple("COMMIT");
    if (!s.ok()) {
      rollback();
      return s;
    }
    // found_ keeps the version met before migrating, version_ the one now in use.
    found_ = version;
    version_ = kSchemaVersion;
    return Status();
  }

  // The mark is moved optimistically: the UPDATE matches only when the stored mark still equals
  // in.expected, and the INSERT of a new mark does nothing when another process made one first. No
  // row returned means another writer moved the mark; the conflict makes the inserter read the
  // mark again.
  Status takeInLocked(const Intake& in, std::uint64_t& inserted) {
    const std::string site = cp1251ToUtf8(in.site);
    const std::string& path = in.path;
    Result mark;
    Status s;
    if (in.expected.known) {
      s = query(
          "UPDATE data_files SET taken_bytes=$1, fingerprint=$2, updated_at=localtimestamp"
          " WHERE site=$3 AND path=$4 AND taken_bytes=$5 AND fingerprint=$6 RETURNING id",
          {std::to_string(in.next.offset),
           std::to_string(static_cast<std::int64_t>(in.next.fingerprint)), site, path,
           std::to_string(in.expected.offset),
           std::to_string(static_cast<std::int64_t>(in.expected.fingerprint))},
          mark);
    } else {
      s = query(
          "INSERT INTO data_files (taken_bytes, fingerprint, site, path, calls, updated_at)"
          " VALUES ($1, $2, $3, $4, 0, localtimestamp)"
          " ON CONFLICT (site, path) DO NOTHING RETURNING id",
          {std::to_string(in.next.offset),
           std::to_string(static_cast<std::int64_t>(in.next.fingerprint)), site, path},
          mark);
    }
    if (!s.ok()) return s;
    if (mark.get() == nullptr || mark.rows() == 0) {
      return Status::conflict(describe() + ru(": отметку файла данных передвинул другой процесс."));
    }
    const std::string fileId = mark.text(0, 0);
    std::uint64_t setAside = 0;
    // A line counts once per file, offset and bytes: PQcmdTuples gives "1" for a new row and "0"
    // for one already there, so taking the file in again adds nothing.
    for (const SetAsideLine& line : in.setAside) {
      // Once per line and place, however often the file is taken in again.
      Result aside;
      const std::string bytes = byteaText(line.line);
      if (s = query("INSERT INTO set_aside_lines (site, file_id, \"offset\", line, reason,"
                    " set_aside_at) SELECT $1::text, $2::bigint, $3::bigint, $4::bytea, $5::text,"
                    " localtimestamp WHERE NOT EXISTS (SELECT 1 FROM set_aside_lines"
                    " WHERE file_id = $2::bigint AND \"offset\" = $3::bigint"
                    " AND line = $4::bytea)",
                    {site, fileId, std::to_string(line.offset), bytes, line.reason}, aside);
          !s.ok()) {
        return s;
      }
      setAside += std::stoull(PQcmdTuples(aside.get()));
    }
    // When there is no gap, $3 is sent as NULL, so coalesce keeps the last gap's place;
    // last_gap_time changes only when $2 is above zero.
    if (!in.setAside.empty() || in.gapAt) {
      Result noted;
      if (s = query("UPDATE data_files SET set_aside = set_aside + $1, gaps = gaps + $2,"
                    " last_gap_at = coalesce($3::bigint, last_gap_at),"
                    " last_gap_time = CASE WHEN $2 > 0 THEN localtimestamp"
                    " ELSE last_gap_time END WHERE id = $4",
                    {std::to_string(setAside), in.gapAt ? "1" : "0",
                     in.gapAt ? std::to_string(*in.gapAt) : std::string(), fileId},
                    noted, {false, false, !in.gapAt.has_value(), false});
          !s.ok()) {
        return s;
      }
    }
    // With no rows the mark's move and the notes still commit.
    if (in.rows.empty()) return Status();

    // Rows go first into the staging table and then into calls with ON CONFLICT DO NOTHING, so a
    // line already stored for the site is skipped without failing the batch.
    if (PQsendQuery(
            conn_, ("COPY incoming_calls (" + std::string(kRowColumns) + ") FROM STDIN").c_str()) ==
        0) {
      return connectionError();
    }
    Result copying;
    if (s = nextResult(copying); !s.ok()) return s;
    if (PQresultStatus(copying.get()) != PGRES_COPY_IN) return queryFailed(copying);
    std::string chunk;
    // The copy is sent in pieces of about 256 KB and abandon() is checked after each; with
    // 200-byte rows that is about 1300 rows a piece.
    constexpr std::size_t kChunkBytes = 256 << 10;
    for (const CallRow& row : in.rows) {
      copyField(chunk, site, true);
      copyBytea(chunk, row.line);
      // A parsed row sends its fields and a NULL parse_error; an unparsed one sends the fields as
      // NULL and its parse_error.
      copyField(chunk, row.start, row.parsed);
      copyField(chunk, std::to_string(row.duration), row.parsed);
      copyField(chunk, row.hardware, row.parsed);
      copyField(chunk, row.programmed, row.parsed);
      copyField(chunk, row.trunk, row.parsed);
      copyField(chunk, row.dialed, row.parsed);
      copyField(chunk, row.markedDate ? "t" : "f", row.parsed);
      copyField(chunk, row.markedTime ? "t" : "f", row.parsed);
      copyField(chunk, row.markedDuration ? "t" : "f", row.parsed);
      copyField(chunk, row.markedNumber ? "t" : "f", row.parsed);
      copyField(chunk, row.parseError, !row.parsed);
      copyField(chunk, row.pbxSerial, !row.pbxSerial.empty());
      copyField(chunk, row.pbxModel, !row.pbxModel.empty());
      copyField(chunk, row.unit ? std::to_string(*row.unit) : std::string(), row.unit.has_value(),
                true);
      if (chunk.size() >= kChunkBytes) {
        if (PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) != 1) {
          return connectionError();
        }
        chunk.clear();
        if (abandoned_) {
          close();
          return stoppedStatus();
        }
      }
    }
    if (!chunk.empty() && PQputCopyData(conn_, chunk.data(), static_cast<int>(chunk.size())) != 1) {
      return connectionError();
    }
    // After the end of the copy, draining gives COPY's own result, which surfaces a value the
    // columns refused.
    if (PQputCopyEnd(conn_, nullptr) != 1) return connectionError();
    if (s = drain(); !s.ok()) return s;

    Result insert;
    if (s = query(
            ("INSERT INTO calls (" + std::string(kRowColumns) + ", file_id) SELECT " + kRowColumns +
             ", $1 FROM incoming_calls ON CONFLICT (site, sha256(line)) DO NOTHING"),
            {fileId}, insert);
        !s.ok()) {
      return s;
    }
    // Only rows that were new count; skipped duplicates leave the call counter below unchanged.
    inserted = std::stoull(PQcmdTuples(insert.get()));
    Result count;
    return query("UPDATE data_files SET calls = calls + $1 WHERE id = $2",
                 {std::to_string(inserted), fileId}, count);
  }

  std::string conninfo_;
  Access access_;
  PGconn* conn_ = nullptr;
  std::atomic<bool> abandoned_{false};
  int found_ = 0;
  int version_ = 0;  // the schema in use: this program's after a migration, else as found
};

}  // namespace

// No connection is made here; it is opened on the first call that needs one.
std::unique_ptr<CallDatabase> makePostgresDatabase(const std::string& conninfo, Access access) {
  return std::make_unique<PostgresDatabase>(conninfo, access);
}

// Parses the string with libpq alone and contacts no server; on failure `why` gets libpq's message
// on one line, in Windows-1251.
bool checkConnectionString(const std::string& conninfo, std::string& why) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    why = trimmedMessage(error);
    PQfreemem(error);
    return false;
  }
  PQconninfoFree(options);
  return true;
}

}  // namespace kordel::store
