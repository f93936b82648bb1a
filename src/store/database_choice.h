// Calls database: which database a collector writes to, and under which site name.
//
// The choice comes, first found first, from the command line (--db, --site), the environment
// (KORDEL_DB, KORDEL_SITE), or the file "KordelDb.cfg" in the start directory (lines "DB=" and
// "SITE=", Windows-1251, like "KordelOut.cfg"); without any, the calls go to the SQLite file
// "kordel.sqlite" in the folder of the data file (none in a build without SQLite), and the
// site is the computer's name.
//
// A value is "off" (no database), a PostgreSQL connection string ("postgresql://..." or
// "postgres://...", or keyword=value pairs such as "host=db1 dbname=kordel"), or the path of
// an SQLite file ("sqlite:PATH" for a path that would read as something else).
//
// A password never reaches a message: texts that quote a connection string or libpq's words on
// it go through withoutPasswords. The keys of "KordelDb.cfg" may be written in any case and
// with blanks around them; a line with another key is named by its number and key alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "store/call_database.h"

namespace kordel::store {

inline constexpr const char* kDatabaseConfigName = "KordelDb.cfg";
inline constexpr const char* kDefaultSqliteName = "kordel.sqlite";
inline constexpr const char* kDatabaseVariable = "KORDEL_DB";
inline constexpr const char* kSiteVariable = "KORDEL_SITE";

struct DatabaseChoice {
  enum class Kind { kOff, kSqlite, kPostgres };
  Kind kind = Kind::kOff;
  std::string target;  // the SQLite file (file_path.h) or the connection string, UTF-8
  std::string site;    // Windows-1251
  bool operator==(const DatabaseChoice&) const = default;
};

// What the choice is made from. The database value and the names are UTF-8 (file names as
// file_path.h has them); the site is Windows-1251.
struct ChoiceSources {
  std::optional<std::string> database;  // --db
  std::optional<std::string> site;      // --site
  std::string startDirectory;           // where "KordelDb.cfg" is looked for
  std::string dataFile;                 // for the default SQLite file beside it
  bool readEnvironment = true;
};

// The choice; a wrong value (a connection string libpq does not take, "sqlite:" with no path,
// a "KordelDb.cfg" that is not a regular file or is larger than 64 KB, a site name with a NUL
// byte) gives kFailed with the message. Lines of "KordelDb.cfg" with neither key are named in
// `warnings`, and so is a "KordelDb.cfg" with a password that others may read.
Status chooseDatabase(const ChoiceSources& sources, DatabaseChoice& choice,
                      std::vector<std::string>& warnings);
// One value as above (not the defaults), UTF-8.
Status parseDatabaseValue(const std::string& value, DatabaseChoice& choice);

// `text` (Windows-1251, or UTF-8) with every password that `conninfo` (UTF-8) holds shown as
// "***": the password as written and as libpq reads it (percent-decoded, unquoted), the pieces of a password with an "@" that
// libpq took for part of the host, a "password=" of a URI's query. Found by reading the string
// as libpq does, so a string that libpq refuses is covered too.
std::string withoutPasswords(std::string text, const std::string& conninfo);
// True when `conninfo` holds a password.
bool holdsPassword(const std::string& conninfo);

// "kordel.sqlite" in the folder of `dataFile`.
std::string defaultSqlitePath(const std::string& dataFile);
// The computer's name (Windows-1251), or "local" when it has none.
std::string computerName();

// The database of a choice that is not off; a reader (Access::kRead) opens it read-only.
std::unique_ptr<CallDatabase> makeDatabase(const DatabaseChoice& choice,
                                           Access access = Access::kWrite);
// True for an SQLite choice whose file is not there (or is not a regular file). A reader, such
// as the analysis, asks first: opening the choice would make the file.
bool sqliteFileMissing(const DatabaseChoice& choice);

// The key under which a data file's mark is kept: its absolute path, links resolved, so that
// two spellings of one file share one mark (a file name, see file_path.h, made valid UTF-8).
std::string dataFileKey(const std::string& dataFile);

}  // namespace kordel::store
