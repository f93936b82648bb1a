/*
 * Turns one data-file line into a CallRow and hashes file bytes for the intake's marks. Lines are
 * split by the shared call_line layout, and every text column goes through columnText. fingerprint
 * chains FNV-1a over the offset's eight bytes, then the head, then the tail.
 */
#include "store/call_row.h"

#include <cstdio>

#include "files/call_record_layout.h"
#include "files/text_codec.h"

namespace kordel::store {

namespace {

std::string withoutSpaces(std::string_view field) {
  std::string out;
  call_line::forEachNonSpace(field, [&](char c) { out += c; });
  return out;
}

}  // namespace

std::string columnText(std::string_view cp1251) {
  std::string text = cp1251ToUtf8(cp1251);
  // Each search resumes at the replacement, whose three bytes hold no NUL, so every NUL is
  // replaced exactly once and the loop ends.
  for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
    text.replace(at, 1, "\xEF\xBF\xBD");
  }
  return text;
}

bool storesLine(std::string_view line) { return call_line::carriesCall(line); }

CallRow makeCallRow(std::string_view line) {
  CallRow row;
  row.line.assign(line);
  call_line::CallLineFields f;
  const call_line::LineError error = call_line::splitCallLine(line, f);
  if (error != call_line::LineError::None) {
    row.parseError = columnText(call_line::lineErrorText(error));  // text fields are UTF-8
    return row;
  }
  row.parsed = true;
  char start[32];
  std::snprintf(start, sizeof start, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day,
                f.hour, f.minute, f.second);
  row.start = start;
  // Seconds in all, e.g. 1 h 2 min 3 s gives 3600 + 120 + 3 = 3723.
  row.duration = f.durationHours * 3600 + f.durationMinutes * 60 + f.durationSeconds;
  row.hardware = columnText(f.hardware);
  row.programmed = columnText(withoutSpaces(f.programmed));
  row.trunk = columnText(f.trunk);
  const std::string dialed = withoutSpaces(f.dialed);
  row.dialed = columnText(dialed);
  row.markedDate = f.markedDate;
  row.markedTime = f.markedTime;
  row.markedDuration = f.markedDuration;
  // Tested on the Windows-1251 digits with spaces removed, before conversion.
  row.markedNumber = dialed.find('*') != std::string::npos;
  return row;
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::uint64_t fingerprint(std::uint64_t offset, std::string_view head, std::string_view tail) {
  std::uint64_t h = kFnvBasis;
  // Offset bytes go in lowest first, so equal head and tail bytes at different offsets still hash
  // differently.
  for (int i = 0; i < 8; ++i) {
    h ^= (offset >> (8 * i)) & 0xFF;
    h *= 0x100000001B3ull;
  }
  return fnv1a(tail, fnv1a(head, h));
}

}  // namespace kordel::store
