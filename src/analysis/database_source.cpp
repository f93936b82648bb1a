/*
 * Feeds the calls database to a call load as a LineSource. The constructor turns the filter into a
 * LineQuery once, with times as "YYYY-MM-DD HH:MM:SS" text. Each forEachLine opens the database
 * and lists its sites. selectSites then matches the asked-for names against that list, which sets
 * loadedSites_, unknownSites_ and whether lines get a "SITE/" prefix. Only then are the query's
 * lines walked.
 */
#include "analysis/database_source.h"

#include <algorithm>
#include <cstdio>

#include "files/text_codec.h"

namespace kordel::analysis {

std::string databaseTime(WallTime time) {
  const CivilTime c = civilTime(time);
  // Years outside 1..9999 do not fit the four-digit form, so they give an empty text.
  if (c.year < 1 || c.year > 9999) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  return text;
}

DatabaseSource::DatabaseSource(store::CallDatabase& database, std::vector<std::string> sites,
                               const Filter& filter)
    : db_(database), wantedSites_(std::move(sites)) {
  if (filter.from) query_.from = databaseTime(*filter.from);
  if (filter.to) query_.to = databaseTime(*filter.to);
  // Capped at one day so the unsigned value always fits the signed field.
  query_.minDuration =
      static_cast<std::int32_t>(std::min<std::uint32_t>(filter.minDuration, 86400));
  // Any direction other than Incoming or Outgoing becomes kAny.
  query_.direction =
      filter.direction == Direction::Incoming   ? store::LineQuery::Direction::kIncoming
      : filter.direction == Direction::Outgoing ? store::LineQuery::Direction::kOutgoing
                                                : store::LineQuery::Direction::kAny;
}

namespace {

std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::string();
  const auto end = text.find_last_not_of(" \t");
  return std::string(text.substr(begin, end - begin + 1));
}

void addOnce(std::vector<std::string>& to, const std::string& name) {
  if (std::find(to.begin(), to.end(), name) == to.end()) to.push_back(name);
}

}  // namespace

void selectSites(const std::vector<std::string>& selections,
                 const std::vector<std::string>& present, std::vector<std::string>& chosen,
                 std::vector<std::string>& unknown) {
  auto isSite = [&](const std::string& name) {
    return std::find(present.begin(), present.end(), name) != present.end();
  };
  for (const std::string& selection : selections) {
    // The parts: [begin, end) of each, parted by "," or ";".
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t begin = 0;
    // Empty parts are kept: "A;;B" gives "A", "" and "B". The empty one is dropped later.
    for (std::size_t at = 0; at <= selection.size(); ++at) {
      if (at == selection.size() || selection[at] == ',' || selection[at] == ';') {
        parts.emplace_back(begin, at);
        begin = at + 1;
      }
    }
    for (std::size_t i = 0; i < parts.size();) {
      std::size_t next = i + 1;
      std::string name = trimmed(
          std::string_view(selection).substr(parts[i].first, parts[i].second - parts[i].first));
      // Tries the longest run of parts first, separators included, so a site named with a comma
      // stays whole. With the site "A, B" present, "A, B;C" gives "A, B" chosen and "C" unknown.
      for (std::size_t j = parts.size(); j-- > i;) {
        const std::string run = trimmed(
            std::string_view(selection).substr(parts[i].first, parts[j].second - parts[i].first));
        if (isSite(run)) {
          name = run;
          next = j + 1;
          break;
        }
      }
      // A name that matches no site goes to unknown. addOnce keeps each name at most once across
      // all selections.
      if (!name.empty()) addOnce(isSite(name) ? chosen : unknown, name);
      i = next;
    }
  }
}

std::string DatabaseSource::name() const { return ru("база данных ") + db_.describe(); }

Status DatabaseSource::forEachLine(const Take& take) {
  if (const store::Status opened = db_.open(); !opened.ok()) return Status::error(opened.message());
  std::vector<std::string> present;
  if (const store::Status listed = db_.sites(present); !listed.ok()) {
    return Status::error(listed.message());
  }
  // Cleared on each walk, so the lists describe the latest walk only.
  loadedSites_.clear();
  unknownSites_.clear();
  std::vector<std::string> chosen;
  selectSites(wantedSites_, present, chosen, unknownSites_);
  for (const std::string& site : present) {
    // Follows the order of the database's listing. With nothing asked for, every present site is
    // loaded.
    if (wantedSites_.empty() || std::find(chosen.begin(), chosen.end(), site) != chosen.end()) {
      loadedSites_.push_back(site);
    }
  }
  prefixed_ = loadedSites_.size() > 1;
  query_.sites = wantedSites_.empty() ? std::vector<std::string>() : chosen;
  // None of the asked-for names is a site, so the walk ends with success and no lines.
  if (!wantedSites_.empty() && loadedSites_.empty()) return Status();  // none of them has calls

  std::string lastSite, prefix;
  const store::Status walked =
      db_.forEachLine(query_, [&](std::string_view site, std::string_view line) {
        if (!prefixed_) return take(std::string_view(), line);
        // The prefix is rebuilt only when the site changes, not for every line.
        if (site != lastSite) {
          lastSite.assign(site);
          prefix = lastSite + "/";
        }
        // Returns take's answer, so a false from take ends the database walk.
        return take(prefix, line);
      });
  return walked.ok() ? Status() : Status::error(walked.message());
}

}  // namespace kordel::analysis
