/*
 * Turns result tables into CSV, JSON and aligned text, and writes bytes to output files. All three
 * formatters walk tables, then columns, then rows; CSV and text render cells through cellText,
 * while JSON writes typed values itself. Cell texts are Windows-1251: CSV converts each table's
 * block to UTF-8 behind one byte-order mark, JSON converts each text, and the text output stays in
 * Windows-1251. analysisInputs and inputNamedBy list the files an analysis read, so that an export
 * naming one of them can be refused with outputOverInputMessage.
 */
#include "analysis/export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "analysis/calendar.h"
#include "files/file_access.h"
#include "files/file_path.h"
#include "files/text_codec.h"
#include "report/report_book.h"

namespace kordel::analysis {

namespace {

// A spreadsheet takes a cell that begins with one of these for a formula; a TAB, CR or LF
// before it does not stop that.
bool looksLikeFormula(const std::string& text) {
  // Only the first byte is checked: "-5" or "=A1" as text gets an apostrophe in csvField, "a=b"
  // does not.
  return !text.empty() && std::string_view("=+-@\t\r\n").find(text[0]) != std::string_view::npos;
}

// A text as a terminal shows it: control bytes (ESC of a terminal sequence, a bell, a line
// end inside a cell) as \xNN, so that the file's bytes cannot act on the terminal.
std::string shown(const std::string& text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // One control byte anywhere sends the whole text through quoteForMessage; a text with none is
    // returned as it is.
    if (b < 0x20 || b == 0x7F) return quoteForMessage(text, std::string::npos);
  }
  return text;
}

}  // namespace

std::string cellText(const Cell& cell, const MoneyFormat& money) {
  switch (cell.type) {
    case CellType::Text:
      return cell.text;
    case CellType::Integer:
      return std::to_string(cell.number);
    case CellType::Seconds:
      return formatDuration(cell.number);
    case CellType::Money:
      return formatMoney(cell.number, money);
    case CellType::DateTime:
      return formatDateTime(cell.number);
    case CellType::Date:
      return formatDate(cell.number);
  }
  // Reached only for a type value outside the enumeration.
  return std::string();
}

namespace {

std::string csvField(const Cell& cell) {
  // Comma decimals and an empty grouping string, so an amount stays one number token such as
  // "1234,56".
  static const MoneyFormat kCsvMoney{',', ""};
  std::string text = cellText(cell, kCsvMoney);
  // Only Text cells get the apostrophe: a negative Integer or Money cell stays a number the
  // spreadsheet can add.
  if (cell.type == CellType::Text && looksLikeFormula(text)) text.insert(0, "'");
  // A field holding the separator, a quote or a line end, or with a space at either end, is
  // quoted; inner quotes are doubled, so He said "hi" becomes "He said ""hi""".
  const bool quote = text.find_first_of(";\"\r\n") != std::string::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void jsonString(std::string& out, const std::string& utf8) {
  out += '"';
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += '"';
}

void jsonValue(std::string& out, const Column& column, const Cell& cell) {
  if (cell.type == CellType::Text) {
    // An empty text in a non-text column stands for a missing value and is written as null; an
    // empty text in a text column stays "".
    if (column.type != CellType::Text && cell.text.empty()) {
      out += "null";
    } else {
      jsonString(out, cp1251ToUtf8(cell.text));
    }
    return;
  }
  switch (cell.type) {
    case CellType::Integer:
    case CellType::Seconds:
      // Spans are written as a plain count of seconds, not as "hh:mm:ss".
      out += std::to_string(cell.number);
      break;
    case CellType::Money:
      out += formatMoney(cell.number, MoneyFormat{'.', ""});
      break;
    case CellType::DateTime:
      jsonString(out, formatIsoDateTime(cell.number));
      break;
    case CellType::Date:
      // The first 10 characters of the ISO date and time are its "YYYY-MM-DD" part.
      jsonString(out, formatIsoDateTime(cell.number).substr(0, 10));
      break;
    case CellType::Text:
      break;
  }
}

bool rightAligned(CellType type) { return type != CellType::Text; }

}  // namespace

std::string toCsv(const std::vector<ResultTable>& tables) {
  // The UTF-8 byte-order mark comes once, before the first table.
  std::string out = "\xEF\xBB\xBF";
  // With a single table there is no title line, so the file is just header and rows.
  const bool titled = tables.size() > 1;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const ResultTable& table = tables[t];
    std::string block;
    if (titled) {
      if (t > 0) block += "\r\n";
      block += csvField(Cell::ofText(table.title)) + "\r\n";
    }
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c > 0) block += ';';
      block += csvField(Cell::ofText(table.columns[c].title));
    }
    block += "\r\n";
    for (const std::vector<Cell>& row : table.rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) block += ';';
        block += csvField(row[c]);
      }
      block += "\r\n";
    }
    // Each block is converted on its own, so the mark already in out is never converted again.
    out += cp1251ToUtf8(block);
  }
  return out;
}

std::string toJson(const std::vector<ResultTable>& tables) {
  std::string out = "{";
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const ResultTable& table = tables[t];
    out += t > 0 ? ",\n  " : "\n  ";
    jsonString(out, table.key);
    out += ": [";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      out += r > 0 ? ",\n    {" : "\n    {";
      // A row with fewer cells than columns stops at its last cell.
      for (std::size_t c = 0; c < table.columns.size() && c < table.rows[r].size(); ++c) {
        if (c > 0) out += ", ";
        jsonString(out, table.columns[c].key);
        out += ": ";
        jsonValue(out, table.columns[c], table.rows[r][c]);
      }
      out += "}";
    }
    // An empty table is written as "[]" on the key's own line.
    out += table.rows.empty() ? "]" : "\n  ]";
  }
  out += "\n}\n";
  return out;
}

std::string toText(const std::vector<ResultTable>& tables, const MoneyFormat& money) {
  std::string out;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const ResultTable& table = tables[t];
    if (t > 0) out += '\n';
    out += shown(table.title) + '\n';
    // A single row of more than four columns is written vertically: with titles "Calls" and
    // "Duration" the width is 8, so "Calls:" is followed by 8-5+1 = 4 spaces and its value.
    if (table.rows.size() == 1 && table.columns.size() > 4) {
      std::size_t width = 0;
      for (const Column& c : table.columns) width = std::max(width, shown(c.title).size());
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const std::string title = shown(table.columns[c].title);
        out += "  " + title + ':' + std::string(width - title.size() + 1, ' ') +
               shown(cellText(table.rows[0][c], money)) + '\n';
      }
      continue;
    }
    std::vector<std::size_t> widths(table.columns.size());
    std::vector<std::vector<std::string>> cells;
    for (std::size_t c = 0; c < table.columns.size(); ++c)
      widths[c] = shown(table.columns[c].title).size();
    for (const std::vector<Cell>& row : table.rows) {
      std::vector<std::string> texts;
      for (std::size_t c = 0; c < row.size(); ++c) {
        texts.push_back(shown(cellText(row[c], money)));
        widths[c] = std::max(widths[c], texts.back().size());
      }
      cells.push_back(std::move(texts));
    }
    auto line = [&](const std::vector<std::string>& texts) {
      std::string l;
      for (std::size_t c = 0; c < texts.size(); ++c) {
        // Widths were taken from the shown texts, so padding counts the escaped form of any
        // control byte.
        const std::size_t pad = widths[c] - texts[c].size();
        l += "  ";
        if (rightAligned(table.columns[c].type)) {
          l += std::string(pad, ' ') + texts[c];
        } else {
          // The last column, when left-aligned, is not padded; trailing spaces are trimmed from
          // the whole line afterwards.
          l += texts[c] + (c + 1 < texts.size() ? std::string(pad, ' ') : std::string());
        }
      }
      while (!l.empty() && l.back() == ' ') l.pop_back();
      out += l + '\n';
    };
    std::vector<std::string> titles;
    for (const Column& c : table.columns) titles.push_back(shown(c.title));
    line(titles);
    for (const std::vector<std::string>& row : cells) line(row);
  }
  return out;
}

Status openOutputFile(const std::string& path, std::FILE*& file) {
  // A FIFO would hold the export until something read it, and a device is no file.
  const OpenedFile opened = openRegularFile(path, FileMode::Write);
  file = opened.file;
  // The not-regular case is checked before the null file, so a FIFO or device gets its own message
  // rather than an errno.
  if (opened.notRegular) {
    return Status::error(ru("Файл \"") + quotePath(path) +
                         ru("\" не является обычным файлом (папка, канал или устройство) и не "
                            "записан."));
  }
  if (file == nullptr) {
    return Status::error(ru("Не удалось создать файл \"") + quotePath(path) + ru("\". errno = ") +
                         std::to_string(opened.error));
  }
  return Status();
}

Status writeBytesToFile(const std::string& bytes, const std::string& path) {
  std::FILE* file = nullptr;
  if (Status opened = openOutputFile(path, file); !opened.ok()) return opened;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // errno is saved right after fwrite because fclose may change it; when the write succeeded and
  // only the close failed, the close's errno is reported instead.
  const int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    return Status::error(ru("Не удалось записать файл \"") + quotePath(path) +
                         ru("\". errno = ") + std::to_string(written ? errno : error));
  }
  return Status();
}

std::vector<AnalysisInput> analysisInputs(const std::vector<std::string>& paths,
                                          const LoadResult& load, const std::string& sqlitePath,
                                          const std::string& tariffsPath,
                                          const std::string& directoryPath) {
  using Kind = AnalysisInput::Kind;
  std::vector<AnalysisInput> inputs;
  for (const std::string& p : paths) inputs.push_back({Kind::DataFile, p});
  for (const InputFile& f : load.files) inputs.push_back({Kind::DataFile, f.path});
  if (!sqlitePath.empty()) {
    // An SQLite database may have its write-ahead log and shared-memory files beside it; they are
    // listed too, so an export over them is refused as well.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      inputs.push_back({Kind::Database, sqlitePath + suffix});
    }
  }
  if (!tariffsPath.empty()) inputs.push_back({Kind::Tariffs, tariffsPath});
  if (!directoryPath.empty()) inputs.push_back({Kind::Directory, directoryPath});
  return inputs;
}

const AnalysisInput* inputNamedBy(const std::string& output,
                                  const std::vector<AnalysisInput>& inputs) {
  const auto found = std::find_if(inputs.begin(), inputs.end(), [&](const AnalysisInput& in) {
    // sameFile decides whether the two paths name the same file, whatever their spelling.
    return sameFile(output, in.path);
  });
  return found == inputs.end() ? nullptr : &*found;
}

std::string outputOverInputMessage(const std::string& output, const AnalysisInput& input) {
  switch (input.kind) {
    case AnalysisInput::Kind::Tariffs:
      return ru("Отчет не записан: \"") + quotePath(output) +
             ru("\" - это файл тарифов, по которым он рассчитан.");
    case AnalysisInput::Kind::Directory:
      return ru("Отчет не записан: \"") + quotePath(output) +
             ru("\" - это справочник, по которому он составлен.");
    case AnalysisInput::Kind::DataFile:
    // Data files and the database share the report's common message.
    case AnalysisInput::Kind::Database:
      break;
  }
  return report::reportOverDataFileMessage(output);
}

}  // namespace kordel::analysis
