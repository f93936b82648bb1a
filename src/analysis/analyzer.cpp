/*
 * Builds call statistics from a call store, a tariff plan and a staff directory. The constructor
 * turns every extension, trunk and dialed number into a flat table of ids, giving each its filter
 * verdict, department and tariff row, so that later steps only index vectors. run() splits the
 * calls into pieces, lets runPart() count each piece into its own Part on at most two threads, and
 * then merges the parts into totals, groups, top lists, hourly and daily series. When asked,
 * loadOfTrunks() then sorts call start and end events into half hours and sweeps them to get each
 * trunk's peak number of calls at once. contentLess() breaks ties by what a call shows, so the
 * lists come out the same however the calls were split.
 */
#include "analysis/analyzer.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "files/text_codec.h"

namespace kordel::analysis {

namespace {

// Length of one trunk-load slot in seconds. The cancel flag is read once every kCancelCheck calls,
// at the first call of each such stretch.
constexpr std::int64_t kSlotSeconds = 1800;
constexpr std::size_t kCancelCheck = 1 << 16;

// Numbers compare by value, other texts byte by byte: "2" before "10", "10" before "1a".
bool naturalLess(std::string_view a, std::string_view b) {
  // Only all-digit texts of at most 18 characters count as numbers, so std::stoll cannot overflow
  // on them.
  auto isNumber = [](std::string_view s) {
    return !s.empty() && s.size() < 19 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool na = isNumber(a), nb = isNumber(b);
  if (na && nb) {
    const long long x = std::stoll(std::string(a)), y = std::stoll(std::string(b));
    if (x != y) return x < y;
    // Equal values written differently fall back to byte order, so "02" comes before "2" and the
    // order stays strict.
    return a < b;
  }
  // A number comes before a non-number text.
  if (na != nb) return na;
  return a < b;
}

// Returns the existing id of name or appends it with the next id, so ids follow first appearance:
// interning "a", "b", "a" gives 0, 1, 0.
std::uint32_t internName(std::vector<std::string>& names,
                         std::unordered_map<std::string, std::uint32_t>& index,
                         const std::string& name) {
  const auto [it, added] = index.emplace(name, static_cast<std::uint32_t>(names.size()));
  if (added) names.push_back(name);
  return it->second;
}

// Runs work(k) for k in [0, count) on up to `threads` threads, this one among them.
template <typename Work>
void parallelFor(std::size_t count, unsigned threads, Work work) {
  // Threads of 0 count as 1, and there are never more workers than items, so a count of 0 runs
  // nothing. Items are dealt round robin: with 2 workers, worker 0 takes 0, 2, 4 and worker 1
  // takes 1, 3, 5.
  const std::size_t workers = std::min<std::size_t>(std::max(threads, 1u), count);
  auto share = [&](std::size_t w) {
    for (std::size_t k = w; k < count; k += workers) work(k);
  };
  std::vector<std::thread> pool;
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(share, w);
  // The calling thread does the share of worker 0 while the others run, and then waits for them
  // all.
  if (workers > 0) share(0);
  for (std::thread& t : pool) t.join();
}

// Counts one call into t, splitting its seconds by direction. Unpriced and marked calls are
// counted beside the total and are not taken out of it.
void addCall(Totals& t, const Call& call, Money cost, bool unpriced) {
  ++t.calls;
  t.seconds += call.duration;
  t.cost += cost;
  if (call.incoming()) {
    ++t.incomingCalls;
    t.incomingSeconds += call.duration;
  } else {
    ++t.outgoingCalls;
    t.outgoingSeconds += call.duration;
  }
  if (unpriced) ++t.unpricedCalls;
  if (call.marks != 0) ++t.markedCalls;
}

}  // namespace

// Adds every counter of o field by field. It is used both to merge thread parts and to sum
// extensions into departments.
void Totals::add(const Totals& o) {
  calls += o.calls;
  outgoingCalls += o.outgoingCalls;
  incomingCalls += o.incomingCalls;
  seconds += o.seconds;
  outgoingSeconds += o.outgoingSeconds;
  incomingSeconds += o.incomingSeconds;
  cost += o.cost;
  unpricedCalls += o.unpricedCalls;
  markedCalls += o.markedCalls;
}

// Each label is built once on first use and returned by reference, so callers can keep the
// reference.
const std::string& unpricedDirection() {
  static const std::string k = ru("без тарифа");
  return k;
}
const std::string& incomingDirection() {
  static const std::string k = ru("входящий");
  return k;
}
const std::string& outsideDirectory() {
  static const std::string k = ru("вне справочника");
  return k;
}
const std::string& noDepartment() {
  static const std::string k = ru("без отдела");
  return k;
}

// Walks from the end and turns the last `hidden` digits into 'x', skipping other characters:
// "123-45-67" with 4 hidden gives "123-xx-xx". When hidden is 0 or less, the text is returned
// unchanged. When there are fewer digits than hidden, every digit is replaced.
std::string hideDigits(std::string_view number, int hidden) {
  std::string out(number);
  for (std::size_t i = out.size(); i > 0 && hidden > 0; --i) {
    if (out[i - 1] >= '0' && out[i - 1] <= '9') {
      out[i - 1] = 'x';
      --hidden;
    }
  }
  return out;
}

// Joins the label of each set mark bit, in a fixed order and separated by single spaces. Marks of
// 0 give an empty string.
std::string marksText(std::uint8_t marks) {
  static const std::string kNumber = ru("номер*"), kDate = ru("дата*"), kTime = ru("время*"),
                           kDuration = ru("длит.*");
  std::string out;
  auto add = [&](std::uint8_t bit, const std::string& text) {
    if ((marks & bit) == 0) return;
    if (!out.empty()) out += ' ';
    out += text;
  };
  add(kMarkedNumber, kNumber);
  add(kMarkedDate, kDate);
  add(kMarkedTime, kTime);
  add(kMarkedDuration, kDuration);
  return out;
}

// ---- Preparation -----------------------------------------------------------------------------

Analyzer::Analyzer(const CallStore& store, const TariffPlan& tariffs, const Directory& directory,
                   AnalysisOptions options)
    : store_(store), tariffs_(tariffs), directory_(directory), options_(std::move(options)) {
  const Filter& filter = options_.filter;
  const std::uint32_t programmedCount = store_.programmed().size();
  const std::uint32_t hardwareCount = store_.hardware().size();
  // Put before the texts of the extension kind that is not the chosen key, so a programmed and a
  // hardware extension with the same text stay apart in directory lookups and filters.
  static const std::string kHardwarePrefix = ru("апп.");

  // Extension slots and who they are.
  std::unordered_map<std::string, std::uint32_t> departmentIndex, topIndex;
  // Ids 0 and 1 are reserved in both name tables, for slots outside the directory and for people
  // without a department. The default department id 0 relies on this order.
  internName(departmentNames_, departmentIndex, outsideDirectory());
  internName(departmentNames_, departmentIndex, noDepartment());
  internName(topNames_, topIndex, outsideDirectory());
  internName(topNames_, topIndex, noDepartment());
  // Slots hold the programmed extensions first, at their own ids, and then the hardware ones at
  // programmedCount plus the hardware id. slotOf() uses the same layout.
  const std::size_t slots = std::size_t{programmedCount} + hardwareCount;
  slotText_.resize(slots);
  slotPerson_.assign(slots, -1);
  slotDepartment_.assign(slots, 0);
  slotTop_.assign(slots, 0);
  for (std::size_t s = 0; s < slots; ++s) {
    const bool isHardware = s >= programmedCount;
    const std::string_view text =
        isHardware ? store_.hardware().text(static_cast<std::uint32_t>(s - programmedCount))
                   : store_.programmed().text(static_cast<std::uint32_t>(s));
    // The texts of the key kind are used as they are, and the other kind gets the prefix.
    const bool keyed = (options_.key == ExtensionKey::Hardware) == isHardware;
    slotText_[s] = keyed ? std::string(text) : kHardwarePrefix + std::string(text);
    const Person* person = directory_.find(slotText_[s]);
    if (person == nullptr) continue;
    // The person is kept as an offset into directory_.people(), and -1 means not found. The offset
    // is only valid while that vector is not changed.
    slotPerson_[s] = static_cast<std::int32_t>(person - directory_.people().data());
    if (!person->department.empty()) {
      slotDepartment_[s] = internName(departmentNames_, departmentIndex, person->department);
      slotTop_[s] = internName(topNames_, topIndex, person->topDepartment);
    } else {
      // A person without a department goes to id 1 for both levels.
      slotDepartment_[s] = slotTop_[s] = 1;
    }
  }

  // Filters.
  std::unordered_set<std::string> extensions(filter.extensions.begin(), filter.extensions.end());
  std::vector<std::string> departments;
  for (const std::string& d : filter.departments) {
    std::string department, top;
    // A filter entry is normalized when normalizeDepartment accepts it, and otherwise used as
    // given. It is then matched against both the department and the top department of a slot.
    departments.push_back(normalizeDepartment(d, department, top) ? department : d);
  }
  slotAllowed_.assign(slots, true);
  for (std::size_t s = 0; s < slots; ++s) {
    // A slot stays allowed only if it passes every non-empty filter.
    if (!extensions.empty() && extensions.count(slotText_[s]) == 0) slotAllowed_[s] = false;
    if (!departments.empty()) {
      const std::string& d = departmentNames_[slotDepartment_[s]];
      const std::string& t = topNames_[slotTop_[s]];
      const bool in = std::any_of(departments.begin(), departments.end(),
                                  [&](const std::string& x) { return x == d || x == t; });
      if (!in) slotAllowed_[s] = false;
    }
  }
  const std::uint32_t trunkCount = store_.trunks().size();
  // An empty trunk filter allows every trunk. Otherwise only the named trunks found in the store
  // are allowed, and unknown names are ignored.
  trunkAllowed_.assign(trunkCount, filter.trunks.empty());
  for (const std::string& t : filter.trunks) {
    const std::int64_t id = store_.trunks().find(t);
    if (id >= 0) trunkAllowed_[static_cast<std::size_t>(id)] = true;
  }
  const std::uint32_t numberCount = store_.numbers().size();
  numberAllowed_.assign(numberCount, true);
  if (!filter.numberPrefix.empty()) {
    const std::string prefix = dialedDigits(filter.numberPrefix);
    for (std::uint32_t n = 0; n < numberCount; ++n) {
      // Both sides are reduced to their dialed digits before the prefix test. Number id 0, which
      // is priced with the incoming row below, never passes a prefix filter.
      numberAllowed_[n] = n != 0 && dialedDigits(store_.numbers().text(n)).starts_with(prefix);
    }
  }

  // Pricing contexts: one per pair of tables and access code in use.
  directionNames_ = {unpricedDirection(), incomingDirection()};
  // Direction ids 0 (unpriced) and 1 (incoming) are fixed. A tariff row whose direction text
  // equals one of these labels shares that id.
  std::unordered_map<std::string, std::uint32_t> directionIndex{{unpricedDirection(), 0},
                                                                {incomingDirection(), 1}};
  // rowDirection_ runs parallel to tariffs_.rows().
  for (const TariffRow& row : tariffs_.rows()) {
    rowDirection_.push_back(
        static_cast<std::int32_t>(internName(directionNames_, directionIndex, row.direction)));
  }
  std::vector<std::string> contextCode;
  trunkContext_.resize(trunkCount);
  for (std::uint32_t t = 0; t < trunkCount; ++t) {
    const TariffPlan::TrunkTables tables =
        tariffs_.tablesOf(store_.trunks().text(t), options_.site);
    // Trunks that share the outgoing table, the incoming table and the access code share one
    // pricing context. It is found by linear search, so the cost is trunks times contexts.
    std::size_t c = 0;
    while (c < contextTable_.size() &&
           (contextTable_[c] != tables.outgoing || contextIncoming_[c] != tables.incoming ||
            contextCode[c] != tables.accessCode)) {
      ++c;
    }
    if (c == contextTable_.size()) {
      contextTable_.push_back(tables.outgoing);
      contextIncoming_.push_back(tables.incoming);
      contextCode.push_back(tables.accessCode);
    }
    trunkContext_[t] = static_cast<std::uint32_t>(c);
  }
  // rowIndex turns a row pointer into its position in rows(), and null into -1.
  const TariffRow* firstRow = tariffs_.rows().empty() ? nullptr : tariffs_.rows().data();
  auto rowIndex = [firstRow](const TariffRow* row) {
    return row == nullptr ? -1 : static_cast<std::int32_t>(row - firstRow);
  };
  contextRow_.resize(contextTable_.size());
  for (std::size_t c = 0; c < contextTable_.size(); ++c) {
    std::vector<std::int32_t>& rows = contextRow_[c];
    // contextRow_[c][n] is the tariff row for number n under context c, and -1 means unpriced.
    rows.assign(numberCount, -1);
    // Entry 0 of each context holds the row of its incoming table.
    rows[0] = rowIndex(tariffs_.incomingRow(contextIncoming_[c]));
    // With no tariffs, every other number stays unpriced.
    if (tariffs_.empty()) continue;
    for (std::uint32_t n = 1; n < numberCount; ++n) {
      const std::string digits = dialedDigits(store_.numbers().text(n));
      std::string_view rest = digits;
      // The access code is stripped only when the dialed digits begin with it: code "9" and digits
      // "9812" leave "812" to match.
      if (!contextCode[c].empty() && rest.starts_with(contextCode[c])) {
        rest.remove_prefix(contextCode[c].size());
      }
      rows[n] = rowIndex(tariffs_.matchDigits(contextTable_[c], rest));
    }
  }
}

// Under the hardware key, or when a call has no programmed extension (0), the call goes to its
// hardware slot. With 50 programmed extensions, hardware 3 becomes slot 53.
std::uint32_t Analyzer::slotOf(const Call& call) const {
  const std::uint32_t programmedCount = store_.programmed().size();
  if (options_.key == ExtensionKey::Hardware || call.programmed == 0) {
    return programmedCount + call.hardware;
  }
  return call.programmed;
}

std::string Analyzer::extensionOf(const Call& call) const { return slotText_[slotOf(call)]; }

// The time window is half open, [from, to). The trunk, number and slot checks read the flags the
// constructor built.
bool Analyzer::matches(const Call& call) const {
  const Filter& f = options_.filter;
  if (f.from && call.start < *f.from) return false;
  if (f.to && call.start >= *f.to) return false;
  if (f.direction == Direction::Incoming && !call.incoming()) return false;
  if (f.direction == Direction::Outgoing && call.incoming()) return false;
  if (call.duration < f.minDuration) return false;
  if (!trunkAllowed_[call.trunk] || !numberAllowed_[call.number]) return false;
  return slotAllowed_[slotOf(call)];
}

// Looks up the row through the trunk's context. Without a row, a call gets direction 1 if incoming
// and 0 otherwise, and its billed seconds and cost keep the defaults of Price.
Analyzer::Price Analyzer::priceOf(const Call& call) const {
  Price p;
  p.row = contextRow_[trunkContext_[call.trunk]][call.number];
  if (p.row < 0) {
    p.direction = call.incoming() ? 1 : 0;
    return p;
  }
  const TariffRow& row = tariffs_.rows()[static_cast<std::size_t>(p.row)];
  p.direction = rowDirection_[static_cast<std::size_t>(p.row)];
  p.billed = billedSeconds(row, call.duration);
  p.cost = callCost(row, call.duration);
  return p;
}

// Builds the display row of the call at global index index. The number is shown with
// options_.hiddenDigits digits hidden.
CallRow Analyzer::describe(std::uint32_t index) const {
  const Call& call = store_[index];
  const Price price = priceOf(call);
  CallRow row;
  row.index = index;
  row.start = call.start;
  row.duration = call.duration;
  const std::uint32_t slot = slotOf(call);
  row.extension = slotText_[slot];
  if (slotPerson_[slot] >= 0) {
    row.name = directory_.people()[static_cast<std::size_t>(slotPerson_[slot])].name;
  }
  row.department = departmentNames_[slotDepartment_[slot]];
  row.trunk = std::string(store_.trunks().text(call.trunk));
  row.number = hideDigits(store_.numbers().text(call.number), options_.hiddenDigits);
  row.direction = directionNames_[static_cast<std::size_t>(price.direction)];
  row.billedSeconds = price.billed;
  row.cost = price.cost;
  row.marks = call.marks;
  row.incoming = call.incoming();
  return row;
}

// Indices count across the store's parts in order, so they agree with store_[index]. The stable
// sort keeps store order for calls that start at the same time.
std::vector<std::uint32_t> Analyzer::matchingCalls() const {
  std::vector<std::uint32_t> out;
  std::size_t index = 0;
  for (std::size_t p = 0; p < store_.partCount(); ++p) {
    for (const Call& call : store_.part(p)) {
      if (matches(call)) out.push_back(static_cast<std::uint32_t>(index));
      ++index;
    }
  }
  std::stable_sort(out.begin(), out.end(), [this](std::uint32_t a, std::uint32_t b) {
    return store_[a].start < store_[b].start;
  });
  return out;
}

// Orders two calls by every shown column. The final index test makes the order strict even for
// calls that look the same.
bool Analyzer::contentLess(std::uint32_t a, std::uint32_t b) const {
  const Call& x = store_[a];
  const Call& y = store_[b];
  if (x.start != y.start) return x.start < y.start;
  if (x.duration != y.duration) return x.duration < y.duration;
  const int ext = slotText_[slotOf(x)].compare(slotText_[slotOf(y)]);
  if (ext != 0) return ext < 0;
  const int num = store_.numbers().text(x.number).compare(store_.numbers().text(y.number));
  if (num != 0) return num < 0;
  const int tr = store_.trunks().text(x.trunk).compare(store_.trunks().text(y.trunk));
  if (tr != 0) return tr < 0;
  if (x.marks != y.marks) return x.marks < y.marks;
  return a < b;  // the same call in every shown column
}

// ---- The run ---------------------------------------------------------------------------------

namespace {

// Statistics of one dialed number, filled only from outgoing calls. direction is that of the last
// call counted.
struct NumberStat {
  std::uint64_t calls = 0;
  std::int64_t seconds = 0;
  Money cost = 0;
  std::int32_t direction = 0;
};

// A call offered to a top list. key is its duration or its cost.
struct Candidate {
  std::uint32_t index = 0;
  std::int64_t key = 0;  // greater is better
  Money cost = 0;
};

}  // namespace

// Accumulators of one piece of calls. Each thread writes only its own Part, and run() merges them.
struct Analyzer::Part {
  std::vector<Totals> bySlot, byTrunk, byDirection;
  std::vector<NumberStat, LargeAllocator<NumberStat>> byNumber;
  Totals total;
  std::array<SeriesPoint, 24> hours{};
  std::unordered_map<std::int64_t, SeriesPoint> days;
  // Under the better comparator, the heap front is the candidate no other beats, that is the worst
  // one kept.
  std::vector<Candidate> longest, costliest;  // heaps, worst on top
  std::optional<WallTime> first, last;
  // A call of zero seconds still occupies its start second.
  WallTime lastEnd = 0;  // the last second occupied by any call counted
  bool cancelled = false;
};

void Analyzer::runPart(std::span<const Call> calls, std::size_t firstIndex, Part& part,
                       const std::atomic<bool>* cancel) const {
  // Every part is sized to all slots, trunks, directions and numbers, so its memory grows with the
  // number table.
  part.bySlot.assign(slotText_.size(), Totals{});
  part.byTrunk.assign(store_.trunks().size(), Totals{});
  part.byDirection.assign(directionNames_.size(), Totals{});
  part.byNumber.assign(store_.numbers().size(), NumberStat{});
  for (std::size_t h = 0; h < 24; ++h) part.hours[h].key = static_cast<std::int64_t>(h);
  const std::size_t top = options_.topCount;
  // The heaps keep the worst candidate on top.
  auto better = [this](const Candidate& a, const Candidate& b) {
    return a.key != b.key ? a.key > b.key : contentLess(a.index, b.index);
  };
  auto offer = [&](std::vector<Candidate>& heap, const Candidate& c) {
    // A top count of 0 keeps both lists empty.
    if (top == 0) return;
    if (heap.size() < top) {
      heap.push_back(c);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (better(c, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.back() = c;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  };
  // Caches the current day, so the map is searched only when the day changes. The pointer stays
  // valid because inserts into an unordered_map do not move its elements.
  std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
  SeriesPoint* day = nullptr;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // A relaxed load is enough, since only the flag itself is read. A cancelled part stops at once
    // with partial counts.
    if (i % kCancelCheck == 0 && cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      part.cancelled = true;
      return;
    }
#if defined(__GNUC__)
    // The tariff row and the statistics of a number are far apart in memory: ask for those of
    // a call a little ahead.
    if (i + 8 < calls.size()) {
      const Call& ahead = calls[i + 8];
      __builtin_prefetch(&contextRow_[trunkContext_[ahead.trunk]][ahead.number]);
      __builtin_prefetch(&part.byNumber[ahead.number], 1);
    }
#endif
    const Call& call = calls[i];
    if (!matches(call)) continue;
    const Price price = priceOf(call);
    // Only outgoing calls without a tariff row count as unpriced.
    const bool unpriced = price.row < 0 && !call.incoming();
    addCall(part.total, call, price.cost, unpriced);
    addCall(part.bySlot[slotOf(call)], call, price.cost, unpriced);
    addCall(part.byTrunk[call.trunk], call, price.cost, unpriced);
    addCall(part.byDirection[static_cast<std::size_t>(price.direction)], call, price.cost,
            unpriced);
    // Only outgoing calls feed the per-number statistics and the most-dialed list.
    if (!call.incoming()) {
      NumberStat& n = part.byNumber[call.number];
      ++n.calls;
      n.seconds += call.duration;
      n.cost += price.cost;
      n.direction = price.direction;
    }
    // floorDiv keeps calls before the epoch in the right day. The hour is the seconds since the
    // day's start divided by 3600.
    const std::int64_t dayStart = floorDiv(call.start, kSecondsPerDay) * kSecondsPerDay;
    SeriesPoint& hour = part.hours[static_cast<std::size_t>((call.start - dayStart) / 3600)];
    ++hour.calls;
    hour.seconds += call.duration;
    hour.cost += price.cost;
    if (dayStart != lastDay) {
      day = &part.days[dayStart];
      day->key = dayStart;
      lastDay = dayStart;
    }
    ++day->calls;
    day->seconds += call.duration;
    day->cost += price.cost;
    if (!part.first || call.start < *part.first) part.first = call.start;
    if (!part.last || call.start > *part.last) part.last = call.start;
    part.lastEnd =
        std::max(part.lastEnd, call.start + std::max<std::int64_t>(call.duration, 1) - 1);
    // The global index, the same one store_[] uses, so describe() and contentLess() can find the
    // call later.
    const auto index = static_cast<std::uint32_t>(firstIndex + i);
    offer(part.longest, Candidate{index, call.duration, price.cost});
    offer(part.costliest, Candidate{index, price.cost, price.cost});
  }
}

// Returns early with only the cancelled flag set if any part was cancelled. Otherwise it merges
// the parts and builds every list.
AnalysisResult Analyzer::run(const std::atomic<bool>* cancel) const {
  AnalysisResult result;
  // The calls in pieces of about equal size, one per thread.
  unsigned threads = options_.threads;
  // With threads 0 the hardware count is used, but fewer than 100000 calls run on one thread.
  if (threads == 0) {
    threads = std::thread::hardware_concurrency();
    if (store_.size() < 100000) threads = 1;  // not worth a thread
  }
  // At most two threads are ever used, whatever was asked.
  threads = std::clamp(threads, 1u, 2u);
  // Pieces of at most an equal share each, within the parts of the store.
  std::vector<Piece> pieces;
  // per is the share of each thread, rounded up. Pieces never cross the store's parts, so there
  // can be more pieces than threads: with 250000 calls in parts of 100000 and 150000 and two
  // threads, per is 125000 and the pieces hold 100000, 125000 and 25000 calls.
  const std::size_t per = std::max<std::size_t>(1, (store_.size() + threads - 1) / threads);
  std::size_t index = 0;
  for (std::size_t p = 0; p < store_.partCount(); ++p) {
    for (std::span<const Call> rest = store_.part(p); !rest.empty();) {
      const std::size_t take = std::min(rest.size(), per);
      pieces.push_back(Piece{rest.first(take), index});
      index += take;
      rest = rest.subspan(take);
    }
  }
  std::vector<Part> parts(pieces.size());
  // Pieces are dealt round robin, and each writes only parts[k], so no lock is needed.
  parallelFor(pieces.size(), threads, [&](std::size_t k) {
    runPart(pieces[k].calls, pieces[k].firstIndex, parts[k], cancel);
  });
  for (const Part& p : parts) {
    // A cancelled part leaves the totals incomplete, so nothing is merged.
    if (p.cancelled) {
      result.cancelled = true;
      return result;
    }
  }

  // Merge the parts.
  std::vector<Totals> bySlot(slotText_.size()), byTrunk(store_.trunks().size()),
      byDirection(directionNames_.size());
  std::vector<NumberStat, LargeAllocator<NumberStat>> byNumber(store_.numbers().size());
  std::array<SeriesPoint, 24> hours{};
  std::unordered_map<std::int64_t, SeriesPoint> days;
  std::vector<Candidate> longest, costliest;
  for (std::size_t h = 0; h < 24; ++h) hours[h].key = static_cast<std::int64_t>(h);
  // Parts are merged in piece order.
  for (Part& p : parts) {
    result.totals.add(p.total);
    for (std::size_t s = 0; s < bySlot.size(); ++s) bySlot[s].add(p.bySlot[s]);
    for (std::size_t t = 0; t < byTrunk.size(); ++t) byTrunk[t].add(p.byTrunk[t]);
    for (std::size_t d = 0; d < byDirection.size(); ++d) byDirection[d].add(p.byDirection[d]);
    for (std::size_t n = 0; n < byNumber.size(); ++n) {
      const NumberStat& s = p.byNumber[n];
      // Parts that never saw the number are skipped, so its direction comes from the last part
      // that did.
      if (s.calls == 0) continue;
      byNumber[n].calls += s.calls;
      byNumber[n].seconds += s.seconds;
      byNumber[n].cost += s.cost;
      byNumber[n].direction = s.direction;
    }
    for (std::size_t h = 0; h < 24; ++h) {
      hours[h].calls += p.hours[h].calls;
      hours[h].seconds += p.hours[h].seconds;
      hours[h].cost += p.hours[h].cost;
    }
    for (const auto& [key, point] : p.days) {
      SeriesPoint& d = days[key];
      d.key = key;
      d.calls += point.calls;
      d.seconds += point.seconds;
      d.cost += point.cost;
    }
    // Each part holds at most topCount candidates. topRows() sorts all of them together and cuts
    // to topCount.
    longest.insert(longest.end(), p.longest.begin(), p.longest.end());
    costliest.insert(costliest.end(), p.costliest.begin(), p.costliest.end());
    if (p.first && (!result.firstStart || *p.first < *result.firstStart))
      result.firstStart = p.first;
    if (p.last && (!result.lastStart || *p.last > *result.lastStart)) result.lastStart = p.last;
  }

  // Extensions, departments.
  std::vector<GroupRow> departments(departmentNames_.size()), tops(topNames_.size());
  // Only slots with calls get rows. Each such slot adds its totals and one extension to its
  // department and top department.
  for (std::size_t s = 0; s < bySlot.size(); ++s) {
    const Totals& t = bySlot[s];
    if (t.calls == 0) continue;
    ExtensionRow row;
    row.extension = slotText_[s];
    if (slotPerson_[s] >= 0)
      row.name = directory_.people()[static_cast<std::size_t>(slotPerson_[s])].name;
    row.department = departmentNames_[slotDepartment_[s]];
    row.topDepartment = topNames_[slotTop_[s]];
    row.totals = t;
    result.extensions.push_back(std::move(row));
    departments[slotDepartment_[s]].totals.add(t);
    ++departments[slotDepartment_[s]].extensions;
    tops[slotTop_[s]].totals.add(t);
    ++tops[slotTop_[s]].extensions;
  }
  // Natural order puts extension "2" before "10".
  std::sort(result.extensions.begin(), result.extensions.end(),
            [](const ExtensionRow& a, const ExtensionRow& b) {
              return naturalLess(a.extension, b.extension);
            });
  // Moves the rows that have calls out of rows, names them and sorts them by byte order of the
  // name, so rows is left spent.
  auto groups = [](std::vector<GroupRow>& rows, const std::vector<std::string>& names) {
    std::vector<GroupRow> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].totals.calls == 0) continue;
      rows[i].name = names[i];
      out.push_back(std::move(rows[i]));
    }
    std::sort(out.begin(), out.end(),
              [](const GroupRow& a, const GroupRow& b) { return a.name < b.name; });
    return out;
  };
  result.departments = groups(departments, departmentNames_);
  result.topDepartments = groups(tops, topNames_);
  std::vector<GroupRow> directions(directionNames_.size());
  for (std::size_t d = 0; d < directions.size(); ++d) directions[d].totals = byDirection[d];
  // Direction groups reuse groups, and their extension count stays 0.
  result.directions = groups(directions, directionNames_);

  // trunkOrder holds only trunks with counted calls, in natural order. It also fixes the order of
  // the trunk-load list.
  std::vector<std::uint32_t> trunkOrder;
  for (std::uint32_t t = 0; t < byTrunk.size(); ++t) {
    if (byTrunk[t].calls > 0) trunkOrder.push_back(t);
  }
  std::sort(trunkOrder.begin(), trunkOrder.end(), [this](std::uint32_t a, std::uint32_t b) {
    return naturalLess(store_.trunks().text(a), store_.trunks().text(b));
  });
  for (std::uint32_t t : trunkOrder) {
    // Trunk rows carry 0 as their extension count.
    result.trunks.push_back(GroupRow{std::string(store_.trunks().text(t)), 0, byTrunk[t]});
  }

  // Top lists. The order of equal keys is decided by the calls' contents, so it does not
  // depend on how the files were split between threads.
  auto topRows = [&](std::vector<Candidate>& all) {
    // The same order as the heaps in runPart(), so the cut keeps exactly the best calls across all
    // parts.
    std::sort(all.begin(), all.end(), [&](const Candidate& a, const Candidate& b) {
      return a.key != b.key ? a.key > b.key : contentLess(a.index, b.index);
    });
    if (all.size() > options_.topCount) all.resize(options_.topCount);
    std::vector<CallRow> rows;
    for (const Candidate& c : all) rows.push_back(describe(c.index));
    return rows;
  };
  result.longest = topRows(longest);
  result.costliest = topRows(costliest);

  // Most-dialed numbers, as shown: with hidden digits, numbers that look alike count as one.
  {
    // Most calls first, then most seconds, then number text, so rows with equal counts still come
    // out in a fixed order.
    auto better = [](const NumberRow& a, const NumberRow& b) {
      if (a.calls != b.calls) return a.calls > b.calls;
      if (a.seconds != b.seconds) return a.seconds > b.seconds;
      return a.number < b.number;
    };
    std::vector<NumberRow> rows;
    // Numbers that look the same after hiding are summed into one row: "123-45-67" and "123-45-89"
    // with 2 hidden both become "123-45-xx". The direction shown is that of the first number to
    // reach the row.
    if (options_.hiddenDigits > 0) {
      std::unordered_map<std::string, NumberRow> shown;
      // Number id 0 never enters the most-dialed list.
      for (std::uint32_t n = 1; n < byNumber.size(); ++n) {
        const NumberStat& s = byNumber[n];
        if (s.calls == 0) continue;
        const std::string text = hideDigits(store_.numbers().text(n), options_.hiddenDigits);
        NumberRow& row = shown[text];
        if (row.calls == 0) {
          row.number = text;
          row.direction = directionNames_[static_cast<std::size_t>(s.direction)];
        }
        row.calls += s.calls;
        row.seconds += s.seconds;
        row.cost += s.cost;
      }
      rows.reserve(shown.size());
      for (auto& [text, row] : shown) rows.push_back(std::move(row));
      // The map's order is arbitrary, but the masked texts are distinct and end the comparison, so
      // the result does not depend on it.
      const std::size_t keep = std::min(rows.size(), options_.topCount);
      std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(),
                        better);
      rows.resize(keep);
    } else {
      // Without hiding, ids are sorted instead of rows, and strings are made only for the kept
      // ones.
      std::vector<std::uint32_t> ids;
      for (std::uint32_t n = 1; n < byNumber.size(); ++n) {
        if (byNumber[n].calls > 0) ids.push_back(n);
      }
      auto idBetter = [&](std::uint32_t a, std::uint32_t b) {
        const NumberStat& x = byNumber[a];
        const NumberStat& y = byNumber[b];
        if (x.calls != y.calls) return x.calls > y.calls;
        if (x.seconds != y.seconds) return x.seconds > y.seconds;
        return store_.numbers().text(a) < store_.numbers().text(b);
      };
      const std::size_t keep = std::min(ids.size(), options_.topCount);
      std::partial_sort(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(keep), ids.end(),
                        idBetter);
      for (std::size_t k = 0; k < keep; ++k) {
        const NumberStat& s = byNumber[ids[k]];
        rows.push_back(NumberRow{std::string(store_.numbers().text(ids[k])),
                                 directionNames_[static_cast<std::size_t>(s.direction)], s.calls,
                                 s.seconds, s.cost});
      }
    }
    result.mostDialed = std::move(rows);
  }

  // byHour always has 24 points, including empty hours. byDay has only days with calls, sorted by
  // time.
  result.byHour.assign(hours.begin(), hours.end());
  for (auto& [key, point] : days) result.byDay.push_back(point);
  std::sort(result.byDay.begin(), result.byDay.end(),
            [](const SeriesPoint& a, const SeriesPoint& b) { return a.key < b.key; });

  // firstStart is set whenever some call was counted, so it can be read here.
  if (options_.trunkLoad && result.totals.calls > 0) {
    WallTime lastEnd = 0;
    for (const Part& p : parts) lastEnd = std::max(lastEnd, p.lastEnd);
    result.trunkLoad = loadOfTrunks(pieces, threads, *result.firstStart, lastEnd, trunkOrder);
  }
  return result;
}

// ---- Trunk load ------------------------------------------------------------------------------

// Events of a half hour, one 32-bit code each: the trunk, the second within the half hour and
// whether the call starts (0) or has its last second (1) there.
namespace {
// Code layout: bit 0 is the kind, bits 1 to 11 hold the second within the half hour (0 to 1799
// fits in 11 bits), and the bits from 12 up hold the trunk. The low 12 bits are therefore second
// times 2 plus kind, so sorting on them puts a start before a last second at the same second.
// Trunk 3, second 100, last gives (3 << 12) | 200 | 1 = 12489.
constexpr unsigned kTrunkShift = 12;
constexpr std::uint32_t kTimeMask = (std::uint32_t{1} << kTrunkShift) - 1;
constexpr std::uint32_t kMaxLoadTrunks = std::uint32_t{1} << 20;
std::uint32_t eventCode(std::uint32_t trunk, std::int64_t secondInSlot, bool last) {
  return (trunk << kTrunkShift) | (static_cast<std::uint32_t>(secondInSlot) << 1) | (last ? 1 : 0);
}
}  // namespace

std::vector<TrunkLoad> Analyzer::loadOfTrunks(const std::vector<Piece>& pieces, unsigned threads,
                                              WallTime firstStart, WallTime lastEnd,
                                              const std::vector<std::uint32_t>& trunkOrder) const {
  const std::uint32_t trunkCount = store_.trunks().size();
  // A trunk id must fit in the 20 bits above the time, or no load is computed.
  if (trunkCount >= kMaxLoadTrunks) return {};
  const std::int64_t firstSlot = floorDiv(firstStart, kSlotSeconds);
  const std::int64_t lastSlot = floorDiv(lastEnd, kSlotSeconds);
  // Half hours from the first start to the last occupied second, both included: firstStart 0 and
  // lastEnd 3600 give slots 0 to 2, a count of 3.
  const auto slotCount = static_cast<std::uint64_t>(lastSlot - firstSlot + 1);

  // Counting sort of the events by half hour, each piece counting and placing its own events.
  std::uint64_t events = 0;
  // An upper bound: two events for every call in the pieces, before filtering.
  for (const Piece& piece : pieces) events += piece.calls.size() * 2;
  std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> codes;
  std::vector<std::uint64_t> slotBegin;  // events of slot s: codes[slotBegin[s], slotBegin[s+1])
  std::vector<std::int64_t> groupSlot;   // the slot offset of each group
  auto forEachEvent = [&](const Piece& piece, auto&& take) {
    for (const Call& call : piece.calls) {
      if (!matches(call)) continue;
      // The start and the last second can fall in the same half hour or in half hours far apart.
      // Half hours between them get no events and are filled in by the sweep.
      const WallTime last = call.start + std::max<std::int64_t>(call.duration, 1) - 1;
      const std::int64_t s0 = floorDiv(call.start, kSlotSeconds);
      const std::int64_t s1 = floorDiv(last, kSlotSeconds);
      take(s0 - firstSlot, eventCode(call.trunk, call.start - s0 * kSlotSeconds, false));
      take(s1 - firstSlot, eventCode(call.trunk, last - s1 * kSlotSeconds, true));
    }
  };
  // The counting sort needs a few bytes per half hour of the span; beyond that, sort.
  if (slotCount <= events / 8 + 65536) {
    // First pass: each piece counts its events per half hour.
    std::vector<std::vector<std::uint32_t>> counts(pieces.size());
    parallelFor(pieces.size(), threads, [&](std::size_t k) {
      counts[k].assign(slotCount, 0);
      forEachEvent(pieces[k], [&](std::int64_t slot, std::uint32_t) {
        ++counts[k][static_cast<std::size_t>(slot)];
      });
    });
    // Where each piece writes in each slot.
    std::vector<std::vector<std::uint64_t>> at(pieces.size(),
                                               std::vector<std::uint64_t>(slotCount));
    std::uint64_t total = 0;
    // Offsets are laid out half hour by half hour, and within each half hour piece by piece. Only
    // half hours with events become groups: group g starts at slotBegin[g], and a final entry
    // holds the total, so group g ends at slotBegin[g + 1].
    for (std::size_t s = 0; s < slotCount; ++s) {
      const std::uint64_t begin = total;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        at[k][s] = total;
        total += counts[k][s];
      }
      if (total > begin) {
        groupSlot.push_back(static_cast<std::int64_t>(s));
        slotBegin.push_back(begin);
      }
    }
    slotBegin.push_back(total);
    // The counts are no longer needed, so they are freed before the codes are allocated.
    counts.clear();
    codes.resize(total);
    // Second pass: each piece writes into its own ranges, so no lock is needed. Both passes filter
    // with matches(), so they see the same events.
    parallelFor(pieces.size(), threads, [&](std::size_t k) {
      std::vector<std::uint64_t>& next = at[k];
      forEachEvent(pieces[k], [&](std::int64_t slot, std::uint32_t code) {
        codes[next[static_cast<std::size_t>(slot)]++] = code;
      });
    });
  } else {
    // Calls spread over centuries (a damaged clock): sort the few events instead.
    std::vector<std::uint64_t> keyed;
    // The sort key puts the half-hour offset, never negative here, above the code, so one sort
    // groups the events by half hour.
    for (const Piece& piece : pieces) {
      forEachEvent(piece, [&](std::int64_t slot, std::uint32_t code) {
        keyed.push_back((static_cast<std::uint64_t>(slot) << 32) | code);
      });
    }
    std::sort(keyed.begin(), keyed.end());
    codes.resize(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      const auto slot = static_cast<std::int64_t>(keyed[i] >> 32);
      if (groupSlot.empty() || groupSlot.back() != slot) {
        groupSlot.push_back(slot);
        slotBegin.push_back(i);
      }
      codes[i] = static_cast<std::uint32_t>(keyed[i]);
    }
    slotBegin.push_back(codes.size());
  }
  // Put each half hour's events in time order, a start before a last second at the same
  // second: a counting sort on the second and the kind (in two halves of the half hours when
  // there are two threads).
  {
    // A stable counting sort on the low 12 bits, second times 2 plus kind, which are below 3600.
    // count[key + 1] makes the prefix sums give each key's first position.
    const std::size_t groups = groupSlot.size();
    auto sortGroups = [&](std::size_t from, std::size_t to) {
      constexpr std::uint32_t kKeys = 2 * kSlotSeconds;
      std::vector<std::uint32_t> count(kKeys + 1);
      std::vector<std::uint32_t> sorted;
      for (std::size_t g = from; g < to; ++g) {
        std::uint32_t* first = codes.data() + slotBegin[g];
        const std::size_t n = slotBegin[g + 1] - slotBegin[g];
        std::fill(count.begin(), count.end(), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[(first[i] & kTimeMask) + 1];
        for (std::uint32_t k = 1; k <= kKeys; ++k) count[k] += count[k - 1];
        sorted.resize(n);
        for (std::size_t i = 0; i < n; ++i) sorted[count[first[i] & kTimeMask]++] = first[i];
        std::copy(sorted.begin(), sorted.end(), first);
      }
    };
    // The two halves of the groups cover separate ranges of codes, so one can be sorted on a
    // second thread.
    if (threads > 1 && groups > 1) {
      std::thread other(sortGroups, groups / 2, groups);
      sortGroups(0, groups / 2);
      other.join();
    } else {
      sortGroups(0, groups);
    }
  }

  // The sweep: the level of each trunk carries from one half hour to the next; a trunk's peak
  // in a half hour is its level at the start or after any of its calls starting.
  std::vector<std::int32_t> level(trunkCount, 0);
  std::vector<std::int32_t> peak(trunkCount, 0);
  std::vector<std::int64_t> seenIn(trunkCount, -1);  // the slot whose peak a trunk holds
  std::vector<std::vector<LoadSlot>> slots(trunkCount);
  std::vector<std::uint32_t> active;  // trunks with calls going on at the start of the slot
  std::vector<std::uint32_t> inSlot;  // trunks with calls in the slot
  auto record = [&](std::uint32_t trunk, std::int64_t slot, std::int32_t value) {
    slots[trunk].push_back(
        LoadSlot{(firstSlot + slot) * kSlotSeconds, static_cast<std::uint32_t>(value)});
  };
  for (std::size_t g = 0; g < groupSlot.size(); ++g) {
    const std::int64_t slot = groupSlot[g];
    // Half hours without events before this one: calls going on fill them at their level.
    if (g > 0) {
      // Each trunk still open gets a record at its current level for every empty half hour.
      for (std::int64_t s = groupSlot[g - 1] + 1; s < slot && !active.empty(); ++s) {
        for (std::uint32_t t : active) record(t, s, level[t]);
      }
    }
    inSlot.clear();
    auto enter = [&](std::uint32_t t) {
      // On its first event in this half hour, a trunk's peak starts from the level it carries in.
      if (seenIn[t] == slot) return;
      seenIn[t] = slot;
      peak[t] = level[t];
      inSlot.push_back(t);
    };
    for (std::uint32_t t : active) enter(t);
    for (std::uint64_t i = slotBegin[g]; i < slotBegin[g + 1]; ++i) {
      const std::uint32_t t = codes[i] >> kTrunkShift;
      enter(t);
      // A start raises the level and perhaps the peak, and a last second lowers it. Since starts
      // sort first, a call starting in the second another call ends counts as overlapping, and a
      // one-second call reaches level 1.
      if ((codes[i] & 1) == 0) {
        peak[t] = std::max(peak[t], ++level[t]);
      } else {
        --level[t];
      }
    }
    active.clear();
    // Only half hours with a positive peak are recorded. Trunks still open carry into the next
    // group.
    for (std::uint32_t t : inSlot) {
      if (peak[t] > 0) record(t, slot, peak[t]);
      if (level[t] > 0) active.push_back(t);
    }
  }

  std::vector<TrunkLoad> out;
  // The peak is the first half hour that reaches the maximum, since only a strictly greater value
  // replaces it.
  for (std::uint32_t t : trunkOrder) {
    TrunkLoad load;
    load.trunk = std::string(store_.trunks().text(t));
    load.halfHours = std::move(slots[t]);
    for (const LoadSlot& s : load.halfHours) {
      if (s.peak > load.peak) {
        load.peak = s.peak;
        load.peakSlot = s.start;
      }
    }
    out.push_back(std::move(load));
  }
  return out;
}

}  // namespace kordel::analysis
