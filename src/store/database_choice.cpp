#include "store/database_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files/file_access.h"
#include "files/file_path.h"
#include "files/text_codec.h"
#include "store/backend.h"

namespace kordel::store {

namespace {

constexpr std::size_t kMaxConfigBytes = std::size_t{64} << 10;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// A variable of the environment as UTF-8 (on Windows from the wide environment, which holds
// every letter).
std::optional<std::string> environment(const char* name) { return environmentPath(name); }

// A connection string of keyword=value pairs: the first word is a keyword followed by "=".
bool looksLikeKeywords(const std::string& value) {
  const auto eq = value.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (!std::isalnum(c) && c != '_') return false;
  }
  return true;
}

struct ConfigValues {
  std::optional<std::string> database, site;
};

// The text of a value after "=" in a keyword connection string: quoted ('...', with \'
// and \\) or up to the next blank; `at` moves past it.
std::string keywordValue(const std::string& text, std::size_t& at) {
  std::string value;
  if (at < text.size() && text[at] == '\'') {
    for (++at; at < text.size() && text[at] != '\''; ++at) {
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      value += text[at];
    }
    if (at < text.size()) ++at;
    return value;
  }
  for (; at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])); ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    value += text[at];
  }
  return value;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool isUri(const std::string& value) {
  return startsWith(value, "postgresql://") || startsWith(value, "postgres://");
}

// The passwords of a connection string as written (`raw`) and as meant (`meant`).
struct Secrets {
  std::vector<std::string> raw;
  std::vector<std::string> meant;
};

Secrets connectionSecrets(const std::string& conninfo) {
  Secrets found;
  auto add = [&](const std::string& raw, const std::string& meant) {
    if (!raw.empty()) found.raw.push_back(raw);
    if (!meant.empty()) found.meant.push_back(meant);
  };
  if (isUri(conninfo)) {
    const std::string rest = conninfo.substr(conninfo.find("://") + 3);
    // libpq ends the user and password at the first "@" before any "/"; a password with an "@"
    // of its own not written as %40 runs to the last one.
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::size_t firstAt = authority.find('@');
    const std::size_t lastAt = authority.rfind('@');
    const std::size_t colon = authority.find(':');
    if (firstAt != std::string::npos && colon != std::string::npos && colon < firstAt) {
      const std::string password = authority.substr(colon + 1, firstAt - colon - 1);
      add(password, percentDecoded(password));
      if (lastAt != firstAt) {
        const std::string longer = authority.substr(colon + 1, lastAt - colon - 1);
        add(longer, percentDecoded(longer));
        std::size_t from = 0;
        for (std::size_t at = longer.find('@'); from <= longer.size();
             at = longer.find('@', from)) {
          const std::string piece =
              longer.substr(from, at == std::string::npos ? std::string::npos : at - from);
          add(piece, percentDecoded(piece));
          if (at == std::string::npos) break;
          from = at + 1;
        }
      }
    } else if (firstAt == std::string::npos && colon != std::string::npos &&
               authority.find('[') == std::string::npos) {
      // "postgresql://user:password" cut short before its "@": the part after ":" may be one.
      const std::string tail = authority.substr(colon + 1);
      if (!std::all_of(tail.begin(), tail.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        add(tail, percentDecoded(tail));
      }
    }
    const std::size_t question = rest.find('?');
    if (question != std::string::npos) {
      std::size_t at = question + 1;
      while (at <= rest.size()) {
        std::size_t end = rest.find('&', at);
        if (end == std::string::npos) end = rest.size();
        const std::string pair = rest.substr(at, end - at);
        const std::size_t eq = pair.find('=');
        if (eq != std::string::npos && lowered(percentDecoded(pair.substr(0, eq))) == "password") {
          add(pair.substr(eq + 1), percentDecoded(pair.substr(eq + 1)));
        }
        at = end + 1;
      }
    }
    return found;
  }
  // keyword = value pairs, as libpq reads them.
  std::size_t at = 0;
  while (at < conninfo.size()) {
    while (at < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[at]))) ++at;
    const std::size_t keyStart = at;
    while (at < conninfo.size() && conninfo[at] != '=' &&
           !std::isspace(static_cast<unsigned char>(conninfo[at]))) {
      ++at;
    }
    const std::string key = lowered(conninfo.substr(keyStart, at - keyStart));
    while (at < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[at]))) ++at;
    if (at < conninfo.size() && conninfo[at] == '=') {
      ++at;
      while (at < conninfo.size() && std::isspace(static_cast<unsigned char>(conninfo[at]))) ++at;
    } else if (key != "password") {
      continue;  // no "=": libpq refuses the string; the next word is read as a key
    }
    const std::size_t valueStart = at;
    const std::string value = keywordValue(conninfo, at);
    if (key == "password") add(conninfo.substr(valueStart, at - valueStart), value);
    if (at == keyStart) ++at;
  }
  return found;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// The connection string with its passwords replaced.
std::string maskedConnectionString(const std::string& conninfo, const Secrets& secrets) {
  std::string masked = conninfo;
  std::vector<std::string> raw = secrets.raw;
  std::sort(raw.begin(), raw.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : raw) replaceAll(masked, secret, "***");
  return masked;
}

Status readConfig(const std::string& startDirectory, ConfigValues& values,
                  std::vector<std::string>& warnings) {
  namespace fs = std::filesystem;
  const std::string name =
      (startDirectory.empty() ? std::string(kDatabaseConfigName)
                              : pathString(fsPath(startDirectory) / kDatabaseConfigName));
  std::string bytes;
  const FileContents read = readRegularFile(name, kMaxConfigBytes, bytes);
  if (read.status == FileContents::NotOpened) return Status();  // no file: nothing chosen
  const std::string quoted = quotePath(name);
  if (read.status == FileContents::NotRegular) {
    return Status::failed(ru("Файл ") + quoted + ru(" не является обычным файлом."));
  }
  if (read.status == FileContents::TooLarge) {
    return Status::failed(ru("Файл ") + quoted + ru(" больше 64 КБ."));
  }
  if (read.status != FileContents::Ok) {
    return Status::failed(ru("Не удалось прочитать файл ") + quoted + ".");
  }
  if (startsWith(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
  std::size_t at = 0;
  int number = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(at, end - at);
    // CR LF is one line end.
    at = end + (end + 1 < bytes.size() && bytes[end] == '\r' && bytes[end + 1] == '\n' ? 2 : 1);
    ++number;
    const std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    // The value is never quoted back: it may be a connection string with its password.
    const std::size_t eq = text.find('=');
    const std::string key =
        eq == std::string::npos ? std::string() : lowered(trimmed(text.substr(0, eq)));
    const std::string where = ru("Строка ") + std::to_string(number) + ru(" файла ") + quoted;
    if (key == "db") {
      // Windows-1251 in the file; a file name or a connection string in the program.
      values.database = pathFromCp1251(trimmed(text.substr(eq + 1)));
    } else if (key == "site") {
      values.site = trimmed(text.substr(eq + 1));
    } else if (eq == std::string::npos) {
      warnings.push_back(where +
                         ru(" без знака \"=\" пропущена (в файле понимаются DB= и SITE=)."));
    } else {
      warnings.push_back(where + ru(" с ключом ") +
                         quoteForMessage(trimmed(text.substr(0, eq)), 40) +
                         ru(" пропущена: понимаются только DB= и SITE=."));
    }
  }
  if (values.database && holdsPassword(*values.database) && readableByOthers(name)) {
    warnings.push_back(ru("Файл ") + quoted +
                       ru(" хранит пароль базы данных и доступен другим пользователям. Закройте "
                          "его (chmod 600) или храните пароль в файле паролей PostgreSQL "
                          "(PGPASSFILE)."));
  }
  return Status();
}

}  // namespace

Status parseDatabaseValue(const std::string& raw, DatabaseChoice& choice) {
  const std::string value = trimmed(raw);
  if (value.empty()) return Status::failed(ru("Не указана база данных."));
  if (lowered(value) == "off") {
    choice.kind = DatabaseChoice::Kind::kOff;
    choice.target.clear();
    return Status();
  }
  if (startsWith(value, "sqlite:")) {
    const std::string path = value.substr(7);
    if (path.empty()) return Status::failed(ru("После \"sqlite:\" не указан файл базы данных."));
    choice.kind = DatabaseChoice::Kind::kSqlite;
    choice.target = path;
    return Status();
  }
  if (startsWith(value, "postgresql://") || startsWith(value, "postgres://") ||
      looksLikeKeywords(value)) {
    std::string why;
    if (!checkConnectionString(value, why)) {
      return Status::failed(ru("Строка подключения к PostgreSQL не принята: ") +
                            withoutPasswords(why, value));
    }
    choice.kind = DatabaseChoice::Kind::kPostgres;
    choice.target = value;
    return Status();
  }
  choice.kind = DatabaseChoice::Kind::kSqlite;
  choice.target = value;
  return Status();
}

Status chooseDatabase(const ChoiceSources& sources, DatabaseChoice& choice,
                      std::vector<std::string>& warnings) {
  std::optional<std::string> database = sources.database;
  std::optional<std::string> site = sources.site;
  if (sources.readEnvironment) {
    if (!database) database = environment(kDatabaseVariable);
    if (!site) {
      if (const std::optional<std::string> value = environment(kSiteVariable)) {
        site = utf8ToCp1251(*value);
      }
    }
  }
  // The file is read only for what is still open, so a damaged one cannot stand in the way
  // of a choice made on the command line.
  if (!database || !site) {
    ConfigValues config;
    const Status read = readConfig(sources.startDirectory, config, warnings);
    if (!read.ok()) return read;
    if (!database) database = config.database;
    if (!site) site = config.site;
  }

  DatabaseChoice made;
  if (database) {
    const Status parsed = parseDatabaseValue(*database, made);
    if (!parsed.ok()) return parsed;
  } else if (sqliteBuiltIn()) {
    made.kind = DatabaseChoice::Kind::kSqlite;
    made.target = defaultSqlitePath(sources.dataFile);
  } else {
    // A build without SQLite has no default database: nothing was asked for, nothing fails.
    made.kind = DatabaseChoice::Kind::kOff;
  }
  made.site = site ? trimmed(*site) : std::string();
  if (made.site.find('\0') != std::string::npos) {
    return Status::failed(ru("В имени площадки нулевой байт: задайте имя без него."));
  }
  if (made.site.empty()) made.site = computerName();
  choice = made;
  return Status();
}

std::string defaultSqlitePath(const std::string& dataFile) {
  namespace fs = std::filesystem;
  const fs::path folder = fsPath(dataFile).parent_path();
  return pathString(folder / kDefaultSqliteName);
}

std::string computerName() {
  const std::string name = systemComputerName();
  return name.empty() ? std::string("local") : name;
}

std::string withoutPasswords(std::string text, const std::string& conninfo) {
  const Secrets secrets = connectionSecrets(conninfo);
  if (secrets.raw.empty() && secrets.meant.empty()) return text;
  // The whole string first (libpq quotes a URI it refuses), then any password met alone;
  // very short ones only where quoted, lest every such letter of the text go.
  // The string is UTF-8 and messages are Windows-1251 (libpq's words converted): both forms.
  const std::string masked = maskedConnectionString(conninfo, secrets);
  replaceAll(text, conninfo, masked);
  replaceAll(text, utf8ToCp1251(conninfo), utf8ToCp1251(masked));
  std::vector<std::string> all = secrets.raw;
  all.insert(all.end(), secrets.meant.begin(), secrets.meant.end());
  for (std::size_t i = 0, n = all.size(); i < n; ++i) all.push_back(utf8ToCp1251(all[i]));
  std::sort(all.begin(), all.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : all) {
    if (secret.size() >= 3) {
      replaceAll(text, secret, "***");
    } else {
      replaceAll(text, "\"" + secret + "\"", "\"***\"");
    }
  }
  return text;
}

bool holdsPassword(const std::string& conninfo) {
  const Secrets secrets = connectionSecrets(conninfo);
  return !secrets.raw.empty() || !secrets.meant.empty();
}

std::unique_ptr<CallDatabase> makeDatabase(const DatabaseChoice& choice, Access access) {
  switch (choice.kind) {
    case DatabaseChoice::Kind::kSqlite:
      return makeSqliteDatabase(choice.target, access);
    case DatabaseChoice::Kind::kPostgres:
      return makePostgresDatabase(choice.target, access);
    case DatabaseChoice::Kind::kOff:
      break;
  }
  return nullptr;
}

bool sqliteFileMissing(const DatabaseChoice& choice) {
  std::error_code error;
  return choice.kind == DatabaseChoice::Kind::kSqlite &&
         !std::filesystem::is_regular_file(fsPath(choice.target), error);
}

std::string dataFileKey(const std::string& dataFile) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path path = fs::weakly_canonical(fsPath(dataFile), error);
  if (error) {
    error.clear();
    path = fs::absolute(fsPath(dataFile), error).lexically_normal();
    if (error) return utf8Repaired(dataFile);
  }
  // The key is a text column, UTF-8 only: a name of other bytes (a POSIX name made in another
  // encoding) keeps them as Windows-1251 letters, as every name was kept before.
  return utf8Repaired(pathString(path));
}

}  // namespace kordel::store
