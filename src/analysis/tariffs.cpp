/*
 * Turns tariff rows, read from a CSV table or given in code, into per-trunk digit tries and prices
 * calls from them. fromTable maps the header to the known columns and parses each row into a
 * TariffRow. setRows then runs build, which checks every row and files it into table 0 (no trunk)
 * or a table per trunk: outgoing rows become nodes of a prefix trie, and each table takes at most
 * one incoming row. warn then looks for trunks left without outgoing prices. At lookup, tablesOf
 * picks a table per kind plus an access code, and matchDigits walks the trie for the longest
 * matching prefix.
 */
#include "analysis/tariffs.h"

#include <algorithm>

#include "analysis/table_file.h"
#include "files/file_path.h"
#include "files/text_codec.h"

namespace kordel::analysis {

namespace {

// Column values double as indices into kColumns and into `where` in fromTable, so kColumns must
// list the columns in exactly this order.
enum Column { kPrefix, kDirection, kPrice, kFee, kStep, kFirstStep, kFree, kTrunk, kKind, kCode };

struct ColumnName {
  Column column;
  const char* russian;  // UTF-8, as written in the docs
  const char* english;
};

// Each header cell is compared through columnKey with both names, so case, spaces, '_', '.' and
// ':' in the header do not matter.
const ColumnName kColumns[] = {
    {kPrefix, "Префикс", "prefix"},
    {kDirection, "Направление", "direction"},
    {kPrice, "Цена за минуту", "price_per_minute"},
    {kFee, "Плата за соединение", "connection_fee"},
    {kStep, "Шаг", "step"},
    {kFirstStep, "Первый шаг", "first_step"},
    {kFree, "Бесплатно", "free_seconds"},
    {kTrunk, "СЛ", "trunk"},
    {kKind, "Вид", "kind"},
    {kCode, "Код выхода", "access_code"},
};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

std::string rowPrefix(std::size_t row) { return ru("строка ") + std::to_string(row) + ": "; }

// An empty text also counts as all digits, so build checks empty prefixes separately, and an empty
// access code passes.
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of seconds in [min, 10^6].
bool parseSeconds(std::string_view text, std::uint32_t min, std::uint32_t& value) {
  // At most 7 digits keeps the value below 10^7, so the loop cannot overflow uint32 before the
  // range check; "0060" reads as 60.
  if (text.empty() || text.size() > 7 || !allDigits(text)) return false;
  std::uint32_t v = 0;
  for (char c : text) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  if (v < min || v > 1000000) return false;
  value = v;
  return true;
}

// Row 0 marks a row made in code, which has no file row to name.
Status rowError(std::size_t row, const std::string& what) {
  return Status::error((row > 0 ? rowPrefix(row) : std::string()) + what);
}

const std::string& kindOut() {
  static const std::string k = ru("исх");
  return k;
}

// "строка 9: ", "строки 9, 12: " for the rows of a file (none for rows made in code).
std::string rowsPrefix(const std::vector<std::size_t>& fileRows) {
  // Rows made in code (0) are dropped, and at most ten numbers are shown: rows 3 and 5 give
  // "строки 3, 5: ", while twelve rows give the first ten and then ", ...".
  std::vector<std::size_t> numbers;
  for (std::size_t row : fileRows) {
    if (row > 0) numbers.push_back(row);
  }
  if (numbers.empty()) return std::string();
  if (numbers.size() == 1) return rowPrefix(numbers.front());
  constexpr std::size_t kShown = 10;
  std::string text = ru("строки ");
  for (std::size_t i = 0; i < numbers.size() && i < kShown; ++i) {
    text += (i > 0 ? ", " : "") + std::to_string(numbers[i]);
  }
  return text + (numbers.size() > kShown ? ", ...: " : ": ");
}

}  // namespace

std::vector<std::string> tariffColumnNames() {
  std::vector<std::string> names;
  // Names come out in kColumns order, the same order as the Column values.
  for (const ColumnName& c : kColumns) names.push_back(ru(c.russian));
  return names;
}

std::uint64_t billedSeconds(const TariffRow& row, std::uint32_t seconds) {
  // Here a zero-length call with no free seconds also bills 0. Because the steps are divided by,
  // step must be at least 1, which build enforces for every row that reaches the plan.
  if (seconds <= row.freeSeconds) return 0;
  const std::uint64_t first = row.firstStep;
  if (seconds <= first) return first;
  const std::uint64_t rest = seconds - first;
  // Example: firstStep 60, step 30, a call of 75 s: rest 15 gives 1 step, so 90 s are billed.
  const std::uint64_t steps = (rest + row.step - 1) / row.step;
  return first + steps * row.step;
}

Money callCost(const TariffRow& row, std::uint32_t seconds) {
  const std::uint64_t billed = billedSeconds(row, seconds);
  if (billed == 0) return 0;
  // In ten-thousandths times 60: the fee and the price of the billed seconds, then rounded half
  // up to hundredths.
  const std::int64_t scaled =
      row.connectionFee * 60 + row.pricePerMinute * static_cast<std::int64_t>(billed);
  // Example: 1,50 per minute stored as 15000, no fee, 90 billed seconds: 15000*90 = 1350000, plus
  // 3000 and divided by 6000 gives 225, that is 2,25. Prices are never negative (build rejects
  // that), so adding half before dividing rounds half up.
  return (scaled + 3000) / 6000;
}

// Keeps only the ASCII digits, in order: "9*8#12" gives "9812".
std::string dialedDigits(std::string_view dialed) {
  std::string digits;
  digits.reserve(dialed.size());
  for (char c : dialed) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits;
}

Status TariffPlan::build(const std::vector<TariffRow>& rows, std::vector<Table>& tables) {
  // The tables are rebuilt from scratch, with the common table always at index 0; other tables
  // follow in the order their trunk first appears.
  tables.assign(1, Table{});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TariffRow& r = rows[i];
    // An empty prefix passes this check, so the kind checks that follow decide whether it is
    // allowed.
    if (!allDigits(r.prefix)) {
      return rowError(r.fileRow,
                      ru("префикс ") + quoteForMessage(r.prefix) + ru(" должен состоять из цифр"));
    }
    if (r.kind == CallKind::Outgoing && r.prefix.empty()) {
      return rowError(r.fileRow, ru("нет префикса (пустой префикс бывает только у входящих)"));
    }
    if (r.kind == CallKind::Incoming && !r.prefix.empty()) {
      return rowError(r.fileRow, ru("у входящего тарифа не бывает префикса"));
    }
    if (r.direction.empty()) return rowError(r.fileRow, ru("нет названия направления"));
    if (r.step < 1 || r.firstStep < 1) return rowError(r.fileRow, ru("шаг меньше 1 секунды"));
    if (r.pricePerMinute < 0 || r.connectionFee < 0) {
      return rowError(r.fileRow, ru("цена не может быть отрицательной"));
    }
    if (!allDigits(r.accessCode)) {
      return rowError(r.fileRow, ru("код выхода ") + quoteForMessage(r.accessCode) +
                                     ru(" должен состоять из цифр"));
    }
    auto table = std::find_if(tables.begin(), tables.end(),
                              [&](const Table& t) { return t.trunk == r.trunk; });
    // A row without a trunk always goes to table 0, even if a later table were ever to carry an
    // empty name.
    if (r.trunk.empty()) table = tables.begin();
    if (table == tables.end()) {
      tables.push_back(Table{});
      table = tables.end() - 1;
      table->trunk = r.trunk;
    }
    // The first row of a table that names a code sets it for the table. Repeating the same code,
    // or leaving it empty, is fine; a different code is an error.
    if (!r.accessCode.empty()) {
      if (!table->accessCode.empty() && table->accessCode != r.accessCode) {
        return rowError(r.fileRow, ru("другой код выхода для того же СЛ: ") +
                                       quoteForMessage(r.accessCode) + ru(" и ") +
                                       quoteForMessage(table->accessCode));
      }
      table->accessCode = r.accessCode;
    }
    // The root node is made only when a row lands in the table, so a table that no row reached has
    // no trie, and matchDigits returns nullptr for it.
    if (table->next.empty()) {
      table->next.push_back({});
      table->next.back().fill(-1);
      table->row.push_back(-1);
    }
    const auto index = static_cast<std::int32_t>(i);
    table->outgoing = table->outgoing || r.kind == CallKind::Outgoing;
    // An incoming row takes no trie node; only its index is kept, and a second one in the same
    // table is refused.
    if (r.kind == CallKind::Incoming) {
      if (table->incoming >= 0) {
        return rowError(
            r.fileRow, ru("второй входящий тариф для того же СЛ (первый: строка ") +
                           std::to_string(rows[static_cast<std::size_t>(table->incoming)].fileRow) +
                           ")");
      }
      table->incoming = index;
      continue;
    }
    std::size_t node = 0;
    // A missing child gets the index of the next new node. Example: after "8" (node 1), "810"
    // reuses node 1 and then adds nodes 2 and 3.
    for (char c : r.prefix) {
      const auto digit = static_cast<std::size_t>(c - '0');
      if (table->next[node][digit] < 0) {
        table->next[node][digit] = static_cast<std::int32_t>(table->next.size());
        table->next.push_back({});
        table->next.back().fill(-1);
        table->row.push_back(-1);
      }
      node = static_cast<std::size_t>(table->next[node][digit]);
    }
    // The same prefix twice in one table is an error that names both rows; the same prefix in
    // different tables is allowed.
    if (table->row[node] >= 0) {
      return rowError(r.fileRow,
                      ru("префикс ") + quoteForMessage(r.prefix) + ru(" уже есть в строке ") +
                          std::to_string(rows[static_cast<std::size_t>(table->row[node])].fileRow));
    }
    table->row[node] = index;
  }
  return Status();
}

std::vector<std::string> TariffPlan::warn(const std::vector<TariffRow>& rows,
                                          const std::vector<Table>& tables) {
  std::vector<std::string> warnings;
  auto rowsOf = [&](const std::string* trunk) {
    std::vector<std::size_t> numbers;
    for (const TariffRow& r : rows) {
      if (trunk == nullptr || r.trunk == *trunk) numbers.push_back(r.fileRow);
    }
    return numbers;
  };
  if (rows.empty()) return warnings;
  // When no table has outgoing rows, a single warning names every row.
  if (std::none_of(tables.begin(), tables.end(), [](const Table& t) { return t.outgoing; })) {
    warnings.push_back(rowsPrefix(rowsOf(nullptr)) +
                       ru("в таблице только входящие тарифы: все исходящие звонки останутся без "
                          "тарифа"));
    return warnings;
  }
  if (tables[0].outgoing) return warnings;  // every trunk has the common outgoing rows
  // Reached only when table 0 has no outgoing rows, so each trunk must price its own outgoing
  // calls.
  for (std::size_t t = 1; t < tables.size(); ++t) {
    if (tables[t].outgoing) continue;
    // SITE/TRUNK without outgoing rows has those of TRUNK.
    const std::string& trunk = tables[t].trunk;
    const std::size_t slash = trunk.rfind('/');
    if (slash != std::string::npos) {
      const std::size_t bare = findTable(tables, std::string_view(trunk).substr(slash + 1));
      // findTable answers 0 both for "not found" and for the common table, so 0 is taken as no
      // bare-trunk table.
      if (bare != 0 && tables[bare].outgoing) continue;
    }
    const std::string name = quoteForMessage(trunk);  // in quotes
    warnings.push_back(rowsPrefix(rowsOf(&trunk)) + ru("у СЛ ") + name +
                       ru(" есть только входящий тариф, а общих тарифов исходящих звонков (без "
                          "СЛ) в таблице нет: исходящие звонки по СЛ ") +
                       name + ru(" останутся без тарифа"));
  }
  return warnings;
}

Status TariffPlan::setRows(std::vector<TariffRow> rows) {
  // build writes into a local vector, and the members are replaced only after it succeeds, so a
  // failed call keeps the previous rows, tables and warnings. Codes set through setAccessCode are
  // kept either way.
  std::vector<Table> tables;
  Status status = build(rows, tables);
  if (!status.ok()) return status;
  warnings_ = warn(rows, tables);
  rows_ = std::move(rows);
  tables_ = std::move(tables);
  return Status();
}

Status TariffPlan::setAccessCode(std::string_view trunk, std::string_view code) {
  // An empty code passes the check and is stored too. At lookup it still counts as found, so it
  // keeps the rows' code from applying.
  if (!allDigits(code)) {
    return Status::error(ru("код выхода ") + quoteForMessage(code) +
                         ru(" должен состоять из цифр"));
  }
  // One entry per trunk: a second call for the same trunk replaces its code. The entry with the
  // empty trunk is the fallback used by tablesOf.
  for (TrunkCode& c : codes_) {
    if (c.trunk == trunk) {
      c.code = code;
      return Status();
    }
  }
  codes_.push_back(TrunkCode{std::string(trunk), std::string(code)});
  return Status();
}

Status TariffPlan::loadBytes(std::string_view bytes) {
  TableFile file;
  Status status = parseTableFile(bytes, file);
  // Unlike load, no file name is put before the messages or the warnings.
  return status.ok() ? fromTable(file) : status;
}

Status TariffPlan::load(const std::string& path) {
  TableFile file;
  Status status = readTableFile(path, file);
  if (status.ok()) status = fromTable(file);
  // On success the file name goes before each warning, and on failure before the error message.
  const std::string name = ru("Тарифы \"") + quotePath(path) + "\": ";
  if (status.ok()) {
    for (std::string& warning : warnings_) warning.insert(0, name);
    return status;
  }
  return Status::error(name + status.message());
}

Status TariffPlan::fromTable(const TableFile& file) {
  // where[column] is the header index of that column, or -1 when the file lacks it.
  int where[kColumnCount];
  std::fill(std::begin(where), std::end(where), -1);
  for (std::size_t c = 0; c < file.header.size(); ++c) {
    const std::string key = columnKey(file.header[c]);
    bool known = false;
    for (const ColumnName& name : kColumns) {
      if (key == columnKey(ru(name.russian)) || key == columnKey(name.english)) {
        if (where[name.column] >= 0) {
          return Status::error(ru("столбец ") + quoteForMessage(file.header[c]) +
                               ru(" встречается дважды"));
        }
        where[name.column] = static_cast<int>(c);
        known = true;
      }
    }
    // Header cells left empty are allowed and their cells ignored; any other name that is not
    // known is an error.
    if (!known && !file.header[c].empty()) {
      return Status::error(ru("неизвестный столбец ") + quoteForMessage(file.header[c]));
    }
  }
  for (Column required : {kPrefix, kDirection, kPrice}) {
    if (where[required] < 0) {
      return Status::error(ru("нет столбца ") + quoteForMessage(ru(kColumns[required].russian)));
    }
  }
  std::vector<TariffRow> rows;
  for (const TableRow& line : file.rows) {
    // A missing column reads as an empty cell; line.cells always has one cell per header column.
    auto cell = [&](Column c) -> const std::string& {
      static const std::string kEmpty;
      return where[c] >= 0 ? line.cells[static_cast<std::size_t>(where[c])] : kEmpty;
    };
    TariffRow r;
    r.fileRow = line.number;
    r.prefix = cell(kPrefix);
    r.direction = cell(kDirection);
    r.trunk = cell(kTrunk);
    r.accessCode = cell(kCode);
    if (!parseDecimal(cell(kPrice), kPriceDigits, r.pricePerMinute)) {
      return rowError(line.number, ru("цена за минуту ") + quoteForMessage(cell(kPrice)) +
                                       ru(" не является числом (пример: 1,50)"));
    }
    if (!cell(kFee).empty() && !parseDecimal(cell(kFee), kPriceDigits, r.connectionFee)) {
      return rowError(line.number, ru("плата за соединение ") + quoteForMessage(cell(kFee)) +
                                       ru(" не является числом"));
    }
    if (!cell(kStep).empty() && !parseSeconds(cell(kStep), 1, r.step)) {
      return rowError(line.number, ru("шаг ") + quoteForMessage(cell(kStep)) +
                                       ru(" не является целым числом секунд от 1"));
    }
    // The first step defaults to the step as just parsed (60 when the step cell is empty), so the
    // step must be read first.
    r.firstStep = r.step;
    if (!cell(kFirstStep).empty() && !parseSeconds(cell(kFirstStep), 1, r.firstStep)) {
      return rowError(line.number, ru("первый шаг ") + quoteForMessage(cell(kFirstStep)) +
                                       ru(" не является целым числом секунд от 1"));
    }
    // Free seconds may be 0, unlike the steps.
    if (!cell(kFree).empty() && !parseSeconds(cell(kFree), 0, r.freeSeconds)) {
      return rowError(line.number, ru("бесплатные секунды ") + quoteForMessage(cell(kFree)) +
                                       ru(" не являются целым числом"));
    }
    // An empty kind means outgoing; the comparison goes through columnKey, so case and spaces are
    // ignored.
    const std::string kind = columnKey(cell(kKind));
    if (kind.empty() || kind == kindOut() || kind == ru("исходящий") || kind == "out" ||
        kind == "outgoing") {
      r.kind = CallKind::Outgoing;
    } else if (kind == ru("вх") || kind == ru("входящий") || kind == "in" || kind == "incoming") {
      r.kind = CallKind::Incoming;
    } else {
      return rowError(line.number,
                      ru("вид ") + quoteForMessage(cell(kKind)) + ru(" не \"исх\" и не \"вх\""));
    }
    rows.push_back(std::move(r));
  }
  // The parsed rows are checked again in build (digits, duplicates, codes), and those errors also
  // name the file row.
  return setRows(std::move(rows));
}

std::size_t TariffPlan::findTable(const std::vector<Table>& tables, std::string_view trunk) {
  // Index 0 is returned both for an empty trunk and for a trunk without a table of its own, so
  // callers then fall back to the common rows.
  if (trunk.empty()) return 0;
  for (std::size_t t = 1; t < tables.size(); ++t) {
    if (tables[t].trunk == trunk) return t;
  }
  return 0;
}

TariffPlan::TrunkTables TariffPlan::tablesOf(std::string_view trunk, std::string_view site) const {
  // The names of the trunk, the most particular first: SITE/TRUNK, then TRUNK. A trunk of a
  // call of several sites carries its site ("moscow/204"; a trunk itself never holds "/").
  std::string withSite;
  std::string_view bare = trunk;
  if (const std::size_t slash = trunk.rfind('/'); slash != std::string_view::npos) {
    withSite.assign(trunk);
    bare = trunk.substr(slash + 1);
  } else if (!site.empty() && !trunk.empty()) {
    withSite.assign(site).append("/").append(trunk);
  }
  // The site-qualified name is tried first, then the bare trunk. Example: trunk "204" at site
  // "msk" tries "msk/204", then "204".
  const std::string_view names[2] = {withSite, bare};
  TrunkTables found;
  bool codeFound = false;
  for (const std::string_view name : names) {
    if (name.empty()) continue;
    const std::size_t table = findTable(tables_, name);
    // 0 stands for the common table, so the first non-zero table of each kind is kept, and the
    // kinds may come from different names.
    if (table != 0 && found.outgoing == 0 && tables_[table].outgoing) found.outgoing = table;
    if (table != 0 && found.incoming == 0 && tables_[table].incoming >= 0) found.incoming = table;
    // For each name, a code set in code wins over the code of that name's rows; only after all
    // names come the code set in code without a trunk, and then the code of the common table.
    for (const TrunkCode& c : codes_) {
      if (!codeFound && !c.trunk.empty() && c.trunk == name) {
        found.accessCode = c.code;
        codeFound = true;
      }
    }
    if (!codeFound && table != 0 && !tables_[table].accessCode.empty()) {
      found.accessCode = tables_[table].accessCode;
      codeFound = true;
    }
  }
  for (const TrunkCode& c : codes_) {
    if (!codeFound && c.trunk.empty()) {
      found.accessCode = c.code;
      codeFound = true;
    }
  }
  if (!codeFound) found.accessCode = tables_[0].accessCode;
  return found;
}

const TariffRow* TariffPlan::matchDigits(std::size_t table, std::string_view digits) const {
  const Table& t = tables_[table];
  if (t.next.empty()) return nullptr;
  // best is the last node on the path that ends a prefix, so the longest match wins. Example:
  // prefixes "8" and "8495" with digits "84991" walk 8, 84 and 849, then stop, giving the row of
  // "8".
  std::int32_t best = -1;
  std::size_t node = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    const std::int32_t next = t.next[node][static_cast<std::size_t>(c - '0')];
    if (next < 0) break;
    node = static_cast<std::size_t>(next);
    if (t.row[node] >= 0) best = t.row[node];
  }
  return best >= 0 ? &rows_[static_cast<std::size_t>(best)] : nullptr;
}

const TariffRow* TariffPlan::matchOutgoing(std::string_view trunk, std::string_view dialed,
                                           std::string_view site) const {
  const std::string digits = dialedDigits(dialed);
  const TrunkTables tables = tablesOf(trunk, site);
  std::string_view rest = digits;
  // The code is stripped only when the digits begin with it: code "9" turns "98495..." into
  // "8495...", while "8495..." is left as it is.
  if (!tables.accessCode.empty() && rest.starts_with(tables.accessCode)) {
    rest.remove_prefix(tables.accessCode.size());
  }
  return matchDigits(tables.outgoing, rest);
}

const TariffRow* TariffPlan::incomingRow(std::size_t table) const {
  // `table` must be a valid table index, as those returned by tablesOf are.
  const int row = tables_[table].incoming;
  return row >= 0 ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

const TariffRow* TariffPlan::matchIncoming(std::string_view trunk, std::string_view site) const {
  // When no trunk table has an incoming row, index 0 is used, so the common incoming row, if there
  // is one, applies.
  return incomingRow(tablesOf(trunk, site).incoming);
}

}  // namespace kordel::analysis
