// Call analysis: writing result tables as CSV, JSON, aligned text and XLSX.
//
// CSV is made for spreadsheets with Russian settings (Excel, LibreOffice Calc): UTF-8 with a
// byte-order mark (so that Excel does not take it for the ANSI code page), ';' between fields
// (the list separator of the Russian settings, so that amounts can keep their decimal comma),
// amounts as "1234,56" without grouping (so that they are read as numbers), times as
// "hh:mm:ss", dates as "dd.mm.yyyy", CR LF line ends. A text that a spreadsheet would take for
// a formula (beginning with '=', '+', '-', '@', or a TAB, CR or LF, which a spreadsheet passes
// over) is written with a leading apostrophe; texts keep their bytes otherwise.
// JSON is UTF-8: an object with one array of row objects per table, keyed by the column keys;
// amounts are decimal numbers of the unit (1234.56), spans are seconds, times are ISO texts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/call_store.h"
#include "analysis/money.h"
#include "analysis/status.h"
#include "analysis/tables.h"

namespace kordel::analysis {

// A cell as people read it (Windows-1251): a count, "hh:mm:ss", "1 234,56", "05.03.2004" or
// "05.03.2004 09:07:03".
std::string cellText(const Cell& cell, const MoneyFormat& money = {});

// One table: its header row and rows. Several: each headed by a line with its title, a blank
// line between them.
std::string toCsv(const std::vector<ResultTable>& tables);
std::string toJson(const std::vector<ResultTable>& tables);
// Aligned columns in Windows-1251 (a table of one row is written as "title: value" lines).
// Control bytes of a text (ESC, BEL, line ends) are written as \xNN: the text goes to a
// terminal as often as to a file.
std::string toText(const std::vector<ResultTable>& tables, const MoneyFormat& money = {});
// One sheet per table (libxlsxwriter), into the file `path` (file_path.h). The workbook is
// made aside and then copied into `path`, which must be, or become, a regular file: a FIFO or
// device is refused without waiting, and a file is not touched when the workbook fails. A
// text longer than a cell holds (32,767 characters) is cut there, and `notice` (when given)
// says how many were (Windows-1251; left empty when none was).
Status writeXlsx(const std::vector<ResultTable>& tables, const std::string& path,
                 std::string* notice = nullptr);
// Whether this build writes XLSX: a build without libxlsxwriter (export_no_xlsx.cpp) has a
// writeXlsx that writes nothing and says so.
bool xlsxAvailable();

// A file an analysis read, which no export may replace.
struct AnalysisInput {
  enum class Kind { DataFile, Database, Tariffs, Directory };
  Kind kind = Kind::DataFile;
  std::string path;  // file_path.h
};
// The inputs of an analysis: `paths` as named, the data files `load` found in them, an SQLite
// database (when `sqlitePath` is not empty) with its "-wal" and "-shm" files, and the tariff
// and directory files (when not empty).
std::vector<AnalysisInput> analysisInputs(const std::vector<std::string>& paths,
                                          const LoadResult& load, const std::string& sqlitePath,
                                          const std::string& tariffsPath = std::string(),
                                          const std::string& directoryPath = std::string());
// The input `output` names, whatever the spelling (links included); nullptr for none.
const AnalysisInput* inputNamedBy(const std::string& output,
                                  const std::vector<AnalysisInput>& inputs);
// Why an export over that input is refused (Windows-1251).
std::string outputOverInputMessage(const std::string& output, const AnalysisInput& input);

// Writes bytes to the file `path`, replacing it; a FIFO or device is refused without waiting.
Status writeBytesToFile(const std::string& bytes, const std::string& path);
// Opens `path` for writing as writeBytesToFile does (a regular file only, created or emptied).
Status openOutputFile(const std::string& path, std::FILE*& file);

}  // namespace kordel::analysis
