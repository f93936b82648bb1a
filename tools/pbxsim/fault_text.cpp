// The text forms of the input faults, as the program's options take them.
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "pbxsim.h"

namespace pbxsim {

namespace {

// Splits at every colon and keeps empty parts: "a::b" gives a, an empty part and b, and empty text
// gives one empty part.
std::vector<std::string> splitColons(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(':', from);
    parts.emplace_back(text.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return parts;
    from = at + 1;
  }
}

// A whole number, decimal or 0x.. hex, in [min, max].
long wholeNumber(const std::string& text, long min, long max, const std::string& what) {
  // "0x1F" reads as hex 31; a bare "0x" is not taken as hex and fails, because decimal parsing
  // stops at the x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  char* end = nullptr;
  errno = 0;
  // A leading sign or space, which strtol would accept, is refused by leaving end null, and that
  // fails the check below whatever min is.
  const long v = digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' '
                     ? -1
                     : std::strtol(digits.c_str(), &end, hex ? 16 : 10);
  if (v < min || v > max || errno != 0 || !end || *end != '\0')
    throw std::invalid_argument(what + ": нужно целое число от " + std::to_string(min) + " до " +
                                std::to_string(max) + ", а не \"" + text + "\"");
  return v;
}

int byteValue(const std::string& text, const std::string& what) {
  return static_cast<int>(wholeNumber(text, 0, 255, what));
}

}  // namespace

// Example: "replace:any:2:0x41:persist" gives five parts; persist is taken off, leaving four, so
// match is -1, nth is 2 and value is 0x41.
InputFault parseInputFault(std::string_view text) {
  auto parts = splitColons(text);
  InputFault f;
  if (parts.size() < 3 || parts.size() > 5)
    throw std::invalid_argument("нужно ВИД:ОБРАЗЕЦ:N[:БАЙТ][:persist], а не \"" +
                                std::string(text) + "\"");
  if (parts[0] == "drop")
    f.kind = InputFault::Kind::Drop;
  else if (parts[0] == "replace")
    f.kind = InputFault::Kind::Replace;
  else if (parts[0] == "insert")
    f.kind = InputFault::Kind::Insert;
  else
    throw std::invalid_argument("ВИД: нужно drop, replace или insert, а не \"" + parts[0] + "\"");
  f.match = parts[1] == "any" ? -1 : byteValue(parts[1], "ОБРАЗЕЦ");
  f.nth = static_cast<int>(wholeNumber(parts[2], 1, 1000000000, "N"));
  // persist is looked for only after the third part, so a final persist is always the flag and
  // never read as a byte.
  if (parts.size() > 3 && parts.back() == "persist") {
    f.persistent = true;
    parts.pop_back();
  }
  if (parts.size() == 5)
    throw std::invalid_argument("в конце нужно persist, а не \"" + parts[4] + "\"");
  if (parts.size() == 4) {
    if (f.kind == InputFault::Kind::Drop)
      throw std::invalid_argument("drop не принимает БАЙТА: \"" + parts[3] + "\"");
    f.value = byteValue(parts[3], "БАЙТ");
  }
  return f;
}

std::pair<double, int> parseChanceAndByte(std::string_view text) {
  const auto parts = splitColons(text);
  if (parts.size() > 2)
    throw std::invalid_argument("нужно P[:БАЙТ], а не \"" + std::string(text) + "\"");
  char* end = nullptr;
  const double p = parts[0].empty() ? -1 : std::strtod(parts[0].c_str(), &end);
  // The negated range test also refuses NaN, and a null or non-final end refuses empty text and
  // trailing characters; the byte is -1 when no second part is given.
  if (!(p >= 0 && p <= 1) || !end || *end != '\0')
    throw std::invalid_argument("P: нужно число от 0 до 1, а не \"" + parts[0] + "\"");
  return {p, parts.size() == 2 ? byteValue(parts[1], "БАЙТ") : -1};
}

}  // namespace pbxsim
