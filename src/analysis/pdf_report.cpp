/*
 * Makes the texts of the printable report from the filter, the result and the finished tables,
 * without drawing anything. makePdfReport calls reportTitle, reportPeriod, filterText and
 * summaryLines, then collects the report tables in the order of reportTableKinds. The PdfReport it
 * returns holds pointers into the caller's `tables` and to `result`, so both must stay unchanged
 * while the report is used. Every Russian literal goes through ru() before it is joined to other
 * text.
 */
#include "analysis/pdf_report.h"

#include "analysis/calendar.h"
#include "analysis/export.h"
#include "files/text_codec.h"

namespace kordel::analysis {

namespace {

// Nominative month names, indexed by month - 1.
const char* const kMonths[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                 "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};

// Items joined by ", "; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace

const std::vector<TableKind>& reportTableKinds() {
  static const std::vector<TableKind> kinds = {
      TableKind::Extensions, TableKind::Departments, TableKind::Directions, TableKind::Trunks,
      TableKind::Longest,    TableKind::Costliest,   TableKind::Numbers,    TableKind::Days};
  return kinds;
}

// filter.to is exclusive, so the last day shown is that of to - 1. A whole month is recognised
// only when both bounds fall on day boundaries, `from` is the 1st, and `to` is exactly the 1st of
// the next month; December rolls over to January of the next year. From 1 March 00:00 to 1 April
// 00:00 this gives "за март 2024". From 1 March to 16 March it gives "с 01.03.2024 по 15.03.2024".
std::string reportTitle(const Filter& filter) {
  if (!filter.from || !filter.to) return ru("Анализ звонков");
  const CivilTime first = civilTime(*filter.from);
  const CivilTime last = civilTime(*filter.to - 1);
  const bool wholeDays = *filter.from % kSecondsPerDay == 0 && *filter.to % kSecondsPerDay == 0;
  const WallTime nextMonth = first.month == 12 ? wallTime(first.year + 1, 1, 1, 0, 0, 0)
                                               : wallTime(first.year, first.month + 1, 1, 0, 0, 0);
  if (wholeDays && first.day == 1 && *filter.to == nextMonth) {
    return ru("Анализ звонков за ") + ru(kMonths[first.month - 1]) + " " +
           std::to_string(first.year);
  }
  return ru("Анализ звонков с ") + formatDate(*filter.from) + ru(" по ") +
         formatDate(wallTime(last.year, last.month, last.day, 0, 0, 0));
}

std::string reportPeriod(const Filter& filter, const AnalysisResult& result) {
  // With both bounds set, the end shown is to - 1, the last second inside the period. Otherwise
  // the dates of the first and last call started in the result are used, and without calls there
  // are no dates at all.
  if (filter.from && filter.to) {
    return ru("Период: с ") + formatDate(*filter.from) + ru(" по ") + formatDate(*filter.to - 1);
  }
  if (result.firstStart && result.lastStart) {
    return ru("Период: с ") + formatDate(*result.firstStart) + ru(" по ") +
           formatDate(*result.lastStart) + ru(" (все звонки)");
  }
  return ru("Период: все звонки");
}

// The parts appear in a fixed order, and only for the filters that are set; with none set, the
// text says every call was taken.
std::string filterText(const AnalysisOptions& options, const std::vector<std::string>& sites) {
  const Filter& f = options.filter;
  std::vector<std::string> parts;
  if (!f.extensions.empty()) parts.push_back(ru("абоненты ") + joined(f.extensions));
  if (!f.departments.empty()) parts.push_back(ru("отдел ") + joined(f.departments));
  if (f.direction == Direction::Incoming) parts.push_back(ru("входящие"));
  if (f.direction == Direction::Outgoing) parts.push_back(ru("исходящие"));
  if (!f.trunks.empty()) parts.push_back(ru("СЛ ") + joined(f.trunks));
  if (!sites.empty()) parts.push_back(ru("площадки ") + joined(sites));
  if (!f.numberPrefix.empty()) parts.push_back(ru("номер начинается с ") + f.numberPrefix);
  if (f.minDuration > 0) {
    parts.push_back(ru("не короче ") + std::to_string(f.minDuration) + ru(" с"));
  }
  if (options.hiddenDigits > 0) {
    parts.push_back(ru("скрыто последних цифр номеров: ") + std::to_string(options.hiddenDigits));
  }
  return parts.empty() ? ru("Отбор: все звонки") : ru("Отбор: ") + joined(parts);
}

// Uses the first row only and stops at whichever is shorter, the columns or that row's cells; a
// summary without rows gives no lines.
std::vector<std::string> summaryLines(const ResultTable& summary) {
  std::vector<std::string> lines;
  if (summary.rows.empty()) return lines;
  for (std::size_t c = 0; c < summary.columns.size() && c < summary.rows[0].size(); ++c) {
    lines.push_back(summary.columns[c].title + ": " + cellText(summary.rows[0][c]));
  }
  return lines;
}

PdfReport makePdfReport(const AnalysisResult& result, const AnalysisOptions& options,
                        const std::vector<std::string>& sites,
                        const std::vector<ResultTable>& tables) {
  PdfReport report;
  report.title = reportTitle(options.filter);
  report.period = reportPeriod(options.filter, result);
  report.header.push_back(filterText(options, sites));
  for (const ResultTable& t : tables) {
    // With more than one summary table, the last one found is kept.
    if (t.key == tableKey(TableKind::Summary)) report.summary = summaryLines(t);
  }
  // Walking the kinds outside and the tables inside puts the tables in report order whatever order
  // `tables` has; a kind present twice is included twice, and tables of other kinds are left out.
  for (TableKind kind : reportTableKinds()) {
    for (const ResultTable& t : tables) {
      if (t.key == tableKey(kind)) report.tables.push_back(&t);
    }
  }
  report.result = &result;
  return report;
}

}  // namespace kordel::analysis
