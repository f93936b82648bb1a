// Call analysis: the printable report (PDF) of a result, the same from the analysis window and
// from `kordel-cli analyze --format pdf`: a title with the month or the dates, the period, the
// filters, the summary in "title: value" lines, the charts (per hour of the day, per day, week
// or month of the period, trunk load) and the tables of reportTableKinds().
//
// The texts are made here, without Qt; the pages are drawn by the Qt side
// (src/analysis/gui/analysis_pdf.cpp, library kordel_analysis_pdf: QtGui's PDF writer and Qt
// Charts). A build without Qt (the Windows kordel-cli.exe) links pdf_missing.cpp instead, which
// writes nothing and says so.
#pragma once

#include <string>
#include <vector>

#include "analysis/analyzer.h"
#include "analysis/status.h"
#include "analysis/tables.h"

namespace kordel::analysis {

struct PdfReport {
  std::string title;   // "Анализ звонков за март 2024" (Windows-1251)
  std::string period;  // "Период: с 01.03.2024 по 31.03.2024"
  std::vector<std::string> header;         // lines under the period: the filters
  std::vector<std::string> summary;        // "title: value" lines, set in two columns
  std::vector<const ResultTable*> tables;  // not owned
  const AnalysisResult* result = nullptr;  // for the charts; nullptr: none
};

// The tables of the report, in order: extensions, departments, directions, trunks, the longest
// and the dearest calls, the most-dialed numbers, the days.
const std::vector<TableKind>& reportTableKinds();

// "Анализ звонков за март 2024" for a period of one calendar month, "Анализ звонков с
// 01.03.2024 по 15.03.2024" for other dates, "Анализ звонков" for every call.
std::string reportTitle(const Filter& filter);
// "Период: с 01.03.2024 по 31.03.2024", for every call "Период: с ... по ... (все звонки)"
// from the first and last call of the result, or "Период: все звонки" without calls.
std::string reportPeriod(const Filter& filter, const AnalysisResult& result);
// "Отбор: абоненты 201, 202, отдел Продажи, исходящие, ..." or "Отбор: все звонки"; `sites`:
// the sites of the database chosen (empty: every site, or no database).
std::string filterText(const AnalysisOptions& options, const std::vector<std::string>& sites);
// "title: value" for each column of a summary table (TableKind::Summary).
std::vector<std::string> summaryLines(const ResultTable& summary);

// The report of `result` made with `options`: `tables` holds the summary and the tables of the
// report (others are passed over), in any order, and must outlive the report.
PdfReport makePdfReport(const AnalysisResult& result, const AnalysisOptions& options,
                        const std::vector<std::string>& sites,
                        const std::vector<ResultTable>& tables);

// Whether this build writes PDF.
bool pdfAvailable();
// Writes the report to `path` (file_path.h), replacing the file: A4 pages, portrait, and
// landscape from a table on that needs the width; no money, duration, date or number is ever
// cut (text columns wrap, titles wrap by words). `path` must be, or become, a regular file: a
// FIFO or device is refused without waiting. Uses Qt: in a program without a Qt application
// object (kordel-cli) one is made for the call, on the offscreen platform, so no display is
// needed.
Status writePdf(const PdfReport& report, const std::string& path);

}  // namespace kordel::analysis
