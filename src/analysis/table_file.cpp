#include "analysis/table_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "files/file_access.h"
#include "files/file_path.h"
#include "files/text_codec.h"

namespace kordel::analysis {

namespace {

// Tables are small; anything larger is not a table of ours.
constexpr std::size_t kMaxTableBytes = 64u << 20;
// Nor is a row longer than this (bytes of the file, quoted line ends included).
constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 10;

// The length of the UTF-8 character that begins with this byte; 0 for a byte that begins none.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether bytes are UTF-8, fed piece by piece: a character may be split between two pieces.
class Utf8Check {
 public:
  void feed(std::string_view piece) {
    std::size_t i = 0;
    // A character begun at the end of the last piece is finished first.
    while (valid_ && !carry_.empty() && i < piece.size()) {
      if (!isContinuation(piece[i])) valid_ = false;
      carry_ += piece[i++];
      if (carry_.size() == sequenceLength(static_cast<unsigned char>(carry_[0]))) carry_.clear();
    }
    while (valid_ && i < piece.size()) {
      const std::size_t length = sequenceLength(static_cast<unsigned char>(piece[i]));
      if (length == 0) {
        valid_ = false;
        return;
      }
      const std::size_t available = std::min(length, piece.size() - i);
      for (std::size_t k = 1; k < available; ++k) {
        if (!isContinuation(piece[i + k])) valid_ = false;
      }
      if (available < length) carry_.assign(piece.substr(i));
      i += available;
    }
  }
  bool valid() const { return valid_ && carry_.empty(); }

 private:
  std::string carry_;  // the first bytes of a character the next piece finishes
  bool valid_ = true;
};

char detectSeparator(std::string_view text) {
  std::size_t semicolons = 0, commas = 0, tabs = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    if (c == ';') ++semicolons;
    if (c == ',') ++commas;
    if (c == '\t') ++tabs;
  }
  if (commas > semicolons && commas >= tabs) return ',';
  if (tabs > semicolons && tabs > commas) return '\t';
  return ';';
}

std::string trimmed(const std::string& cell) {
  const std::size_t first = cell.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const std::size_t last = cell.find_last_not_of(" \t");
  return cell.substr(first, last - first + 1);
}

}  // namespace

std::string columnKey(std::string_view name) {
  std::string key;
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '.' || c == ':' || c == '\t') continue;
    auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned char>(u + 0x20);
    if (u >= 0xC0 && u <= 0xDF) u = static_cast<unsigned char>(u + 0x20);  // А..Я
    if (u == 0xA8) u = 0xB8;                                               // Ё
    key += static_cast<char>(u);
  }
  return key;
}

std::string quoteForMessage(std::string_view text) {
  std::string out = "\"";
  std::size_t n = 0;
  for (char c : text) {
    if (++n > 40) {
      out += "...";
      break;
    }
    out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  }
  out += '"';
  return out;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Takes a table apart as its bytes come, piece by piece. Each row is looked at as soon as it
// ends, so rows without content take no memory however many there are. The separators, quotes
// and line ends are the same bytes in UTF-8 and Windows-1251: the bytes are taken apart as
// they are and each cell is converted on its own.
class TableParser {
 public:
  explicit TableParser(TableFile& table) : table_(table) {}

  // False when the table is wrong; failure() says why, and nothing more is to be fed.
  bool feed(std::string_view piece) {
    for (char c : piece) {
      if (!take(c)) return false;
    }
    return true;
  }
  Status finish() {
    if (quoteSeen_) quoted_ = false;  // the last byte closed the quotes
    if (quoted_) {
      return Status::error(ru("строка ") + std::to_string(number_ + 1) +
                           ru(": кавычка не закрыта до конца файла"));
    }
    if ((!cell_.empty() || !record_.empty() || cellWasQuoted_) && !endRecord()) return failure_;
    if (!haveHeader_) return Status::error(ru("в файле нет строки заголовка"));
    return Status();
  }
  const Status& failure() const { return failure_; }

 private:
  bool take(char c) {
    if (crSeen_) {
      crSeen_ = false;
      if (c == '\n') return true;  // CR LF ends one row
    }
    // No row of a table is this long; a longer one is not held whatever it is.
    if (++recordBytes_ > kMaxRecordBytes) {
      failure_ = Status::error(ru("строка ") + std::to_string(number_ + 1) + ru(" длиннее 64 КБ"));
      return false;
    }
    if (quoted_) {
      if (!quoteSeen_) {
        if (c == '"') {
          quoteSeen_ = true;
        } else {
          cell_ += c;
        }
        return true;
      }
      quoteSeen_ = false;
      if (c == '"') {  // a quote doubled inside quotes
        cell_ += '"';
        return true;
      }
      quoted_ = false;  // the quote before closed them; this byte is read as outside quotes
    }
    if (c == '"' && trimmed(cell_).empty()) {
      quoted_ = true;
      cellWasQuoted_ = true;
      cell_.clear();
    } else if (c == table_.separator) {
      endCell();
    } else if (c == '\r' || c == '\n') {
      if (!endRecord()) return false;
      recordBytes_ = 0;
      crSeen_ = c == '\r';
    } else {
      cell_ += c;
    }
    return true;
  }

  void endCell() {
    std::string value = cellWasQuoted_ ? std::move(cell_) : trimmed(cell_);
    record_.push_back(table_.utf8 ? utf8ToCp1251(value) : std::move(value));
    cell_.clear();
    cellWasQuoted_ = false;
  }

  // Rows are numbered as a spreadsheet numbers them, the header being row 1.
  bool endRecord() {
    endCell();
    ++number_;
    bool empty = true;
    for (const std::string& c : record_) empty = empty && c.empty();
    if (empty || (!record_.empty() && !record_[0].empty() && record_[0][0] == '#')) {
      record_.clear();
      return true;
    }
    if (!haveHeader_) {
      while (!record_.empty() && record_.back().empty()) record_.pop_back();
      table_.header = std::move(record_);
      record_.clear();
      haveHeader_ = true;
      return true;
    }
    for (std::size_t k = table_.header.size(); k < record_.size(); ++k) {
      if (!record_[k].empty()) {
        failure_ = Status::error(ru("строка ") + std::to_string(number_) + ru(": ячейка ") +
                                 quoteForMessage(record_[k]) + ru(" вне столбцов заголовка"));
        return false;
      }
    }
    record_.resize(table_.header.size());
    table_.rows.push_back(TableRow{number_, std::move(record_)});
    record_.clear();
    return true;
  }

  TableFile& table_;
  Status failure_;
  std::size_t number_ = 0;
  bool haveHeader_ = false;
  std::vector<std::string> record_;
  std::string cell_;
  std::size_t recordBytes_ = 0;
  bool quoted_ = false;
  bool cellWasQuoted_ = false;
  bool quoteSeen_ = false;  // a quote inside quotes: doubled, or the end of them
  bool crSeen_ = false;     // a CR ended the row; an LF after it belongs to it
};

}  // namespace

Status parseTableFile(std::string_view bytes, TableFile& table) {
  table = TableFile();
  if (bytes.starts_with(kByteOrderMark)) {
    table.utf8 = true;
    bytes.remove_prefix(kByteOrderMark.size());
  } else {
    Utf8Check check;
    check.feed(bytes);
    table.utf8 = check.valid();
  }
  table.separator = detectSeparator(bytes);
  TableParser parser(table);
  if (!parser.feed(bytes)) return parser.failure();
  return parser.finish();
}

Status readTableFile(const std::string& path, TableFile& table) {
  table = TableFile();
  const std::string name = quotePath(path);
  const OpenedFile opened = openRegularFile(path, FileMode::Read);
  if (opened.notRegular) {
    return Status::error(ru("файл \"") + name +
                         ru("\" не является обычным файлом (папка, канал или устройство)"));
  }
  if (opened.file == nullptr) {
    return Status::error(ru("не удалось открыть файл \"") + name + ru("\". errno = ") +
                         std::to_string(opened.error));
  }
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened.file, &std::fclose);
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long size = std::ftell(file.get());
    if (size > 0 && static_cast<unsigned long>(size) > kMaxTableBytes) {
      return Status::error(ru("файл \"") + name + ru("\" слишком велик для таблицы"));
    }
  }
  // Read twice, in pieces, so that nothing but the rows is held: first whether the file is
  // UTF-8 and which separator its first row uses, then the rows.
  std::vector<char> buffer(std::size_t{1} << 20);
  auto readFailed = [&] {
    return Status::error(ru("не удалось прочитать файл \"") + name + ru("\". errno = ") +
                         std::to_string(errno));
  };
  Utf8Check check;
  bool first = true;
  bool byteOrderMark = false;
  std::size_t total = 0;
  std::rewind(file.get());
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n < buffer.size() && std::ferror(file.get())) return readFailed();
    total += n;
    if (total > kMaxTableBytes) {
      return Status::error(ru("файл \"") + name + ru("\" слишком велик для таблицы"));
    }
    std::string_view piece(buffer.data(), n);
    if (first) {
      byteOrderMark = piece.starts_with(kByteOrderMark);
      if (byteOrderMark) piece.remove_prefix(kByteOrderMark.size());
      table.separator = detectSeparator(piece);
      first = false;
    }
    if (!byteOrderMark) check.feed(piece);
    if (n < buffer.size()) break;
  }
  table.utf8 = byteOrderMark || check.valid();
  std::rewind(file.get());
  TableParser parser(table);
  first = true;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    if (n < buffer.size() && std::ferror(file.get())) return readFailed();
    std::string_view piece(buffer.data(), n);
    if (first && byteOrderMark) piece.remove_prefix(kByteOrderMark.size());
    first = false;
    if (!parser.feed(piece)) return parser.failure();
    if (n < buffer.size()) break;
  }
  return parser.finish();
}

}  // namespace kordel::analysis
