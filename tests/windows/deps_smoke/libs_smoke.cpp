// The C libraries of the Windows build, used as Kordel uses them; one command a run, its results
// on standard output (UTF-8), exit 0 when it worked.
//   libs_smoke.exe sqlite FILE      makes a calls table in FILE, closes it, opens it again, reads
//   it libs_smoke.exe xlsx FILE        writes a workbook under the Russian C locale libs_smoke.exe
//   pq CONNINFO      connects to PostgreSQL, says whether through TLS, asks the server
#include <libpq-fe.h>
#include <sqlite3.h>
#include <windows.h>
#include <xlsxwriter.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

int runSqlite(const std::string& path) {
  std::printf("sqlite %s, threadsafe %d\n", sqlite3_libversion(), sqlite3_threadsafe());
  sqlite3* db = nullptr;
  // The path is UTF-8, as sqlite3_open_v2 takes it on every system.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::printf("open failed: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  char* error = nullptr;
  const char* sql =
      "PRAGMA journal_mode=WAL;"
      "CREATE TABLE calls(line TEXT, number TEXT, seconds INTEGER);"
      "BEGIN;"
      "INSERT INTO calls VALUES('Линия 1', '8 (495) 123-45-67', 75);"
      "INSERT INTO calls VALUES('Линия 2', '101', 3600);"
      "COMMIT;";
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::printf("write failed: %s\n", error);
    sqlite3_free(error);
    sqlite3_close(db);
    return 1;
  }
  sqlite3_close(db);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::printf("reopen failed: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT line, sum(seconds) FROM calls GROUP BY line ORDER BY line", -1,
                     &query, nullptr);
  int rows = 0;
  while (sqlite3_step(query) == SQLITE_ROW) {
    std::printf("row %s|%lld\n", reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                static_cast<long long>(sqlite3_column_int64(query, 1)));
    ++rows;
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows == 2 ? 0 : 1;
}

int runXlsx(const std::string& path) {
  // A program that follows the user's regional settings has a comma as its decimal point.
  const char* locale = std::setlocale(LC_ALL, "Russian_Russia.1251");
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.16G", 1.5);
  std::printf("locale %s, printf of 1.5 gives %s\n", locale ? locale : "(none)", printed);
  lxw_workbook* book = workbook_new(path.c_str());
  if (!book) {
    std::printf("workbook_new failed\n");
    return 1;
  }
  lxw_worksheet* sheet = workbook_add_worksheet(book, "Итоги");
  worksheet_write_string(sheet, 0, 0, "Линия", nullptr);
  worksheet_write_string(sheet, 0, 1, "Минуты", nullptr);
  worksheet_write_string(sheet, 1, 0, "Линия 1", nullptr);
  worksheet_write_number(sheet, 1, 1, 1.5, nullptr);
  const lxw_error result = workbook_close(book);
  std::printf("xlsx %s: %s\n", lxw_version(), lxw_strerror(result));
  return result == LXW_NO_ERROR ? 0 : 1;
}

int runPq(const std::string& conninfo) {
  std::printf("libpq %d\n", PQlibVersion());
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::printf("connection failed: %s", PQerrorMessage(conn));
    PQfinish(conn);
    return 1;
  }
  if (PQsslInUse(conn)) {
    std::printf("tls %s %s (%s)\n", PQsslAttribute(conn, "protocol"),
                PQsslAttribute(conn, "cipher"), PQsslAttribute(conn, "library"));
  } else {
    std::printf("tls off\n");
  }
  PGresult* result = PQexec(conn,
                            "SELECT current_setting('server_version'), "
                            "(SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()), 'Звонки'");
  int status = 1;
  if (PQresultStatus(result) == PGRES_TUPLES_OK) {
    std::printf("server %s, ssl %s, text %s\n", PQgetvalue(result, 0, 0), PQgetvalue(result, 0, 1),
                PQgetvalue(result, 0, 2));
    status = 0;
  } else {
    std::printf("query failed: %s", PQerrorMessage(conn));
  }
  PQclear(result);
  PQfinish(conn);
  return status;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::string command = utf8(argv[1]);
  const std::string argument = utf8(argv[2]);
  if (command == "sqlite") return runSqlite(argument);
  if (command == "xlsx") return runXlsx(argument);
  if (command == "pq") return runPq(argument);
  return 2;
}
