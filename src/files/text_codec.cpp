/*
 * Converts text between Windows-1251 bytes and UTF-8, and quotes text for messages. Bytes become
 * code points through toCodePoint, and code points become bytes through fromCodePoint; both use
 * the kHigh table for 0x80..0xBF and plain arithmetic for the rest. decodeUtf8 reads one strict
 * UTF-8 character at a time. Each public function treats malformed bytes its own way: a '?', the
 * byte read as Windows-1251, failure of the whole call, or a \xNN escape. No state is shared, so
 * the functions may be called in any order.
 */
#include "files/text_codec.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kordel {
namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Every result is below 0x10000, so appendUtf8 never needs a four-byte form here; for example,
// 0xC1 gives 0x0410 + 1 = U+0411.
char32_t toCodePoint(unsigned char b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHigh[b - 0x80];
}

// The byte for a code point, or '?' when the code page lacks it.
char fromCodePoint(char32_t cp) {
  // Code points below 0x80 are stored in a byte unchanged.
  if (cp < 0x80) return static_cast<char>(cp);
  // This reverses the arithmetic of toCodePoint: U+0411 becomes 0xC0 + 1 = 0xC1.
  if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    // U+FFFD is never matched, so a replacement character becomes '?' rather than byte 0x98, which
    // is the table slot that holds that value.
    if (kHigh[i] == cp && cp != 0xFFFD) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Only forms of up to three bytes are written, which fits the code points toCodePoint gives.
// U+0411 becomes 0xD0 0x91.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code point of the UTF-8 character at `at`: its length in bytes, or 0 when the bytes there
// are malformed. Overlong forms, surrogates and code points past U+10FFFF are malformed too: an
// overlong "/" must never turn into a path separator.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& cp) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t extra = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed: with two bytes of text and a
  // three-byte lead at 0, 0 + 2 >= 2.
  if (at + extra >= text.size()) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // 0xC0 0xAF would decode to 0x2F with one extra byte, below 0x80, so it is rejected here.
  if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
      (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    return 0;
  }
  return extra + 1;
}

constexpr char kHex[] = "0123456789ABCDEF";

void appendHex(std::string& out, std::uint32_t value, int digits) {
  // Writes the highest nibble first, so the value 0x1B with 2 digits gives "1B".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0x0F];
}

}  // namespace

std::string cp1251ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) appendUtf8(out, toCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string utf8ToCp1251(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(text, i, cp);
    // A malformed byte costs one '?' and a step of one byte, so decoding picks up again at the
    // next byte.
    out += length == 0 ? '?' : fromCodePoint(cp);
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::string utf8Repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(text, i, cp);
    // A byte that is not UTF-8 is read as Windows-1251, so mixed text comes out as valid UTF-8,
    // while well-formed characters are copied byte for byte.
    if (length == 0) {
      appendUtf8(out, toCodePoint(static_cast<unsigned char>(text[i])));
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::optional<std::string> utf8ToCp1251Exactly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(text, i, cp);
    if (length == 0) return std::nullopt;
    const char b = fromCodePoint(cp);
    // A '?' from fromCodePoint is ambiguous; only a real '?' in the input is kept, and anything
    // else fails the whole name.
    if (b == '?' && cp != '?') return std::nullopt;
    out += b;
    i += length;
  }
  return out;
}

std::string quoteForMessage(std::string_view text, std::size_t limit) {
  // The cut counts bytes before escaping, so \xNN escapes can make the output longer than limit.
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      appendHex(out, b, 2);
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  return out;
}

std::string quoteUtf8ForMessage(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t length = decodeUtf8(text, i, cp);
    // A character that would cross limit stops the loop, so it is never split; the input left over
    // adds "..." below.
    if (i + (length == 0 ? 1 : length) > limit) break;
    if (length == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    i += length;
    const char b = fromCodePoint(cp);
    // Control characters are checked before the code-page byte, because fromCodePoint would return
    // them unchanged.
    if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      appendHex(out, static_cast<std::uint32_t>(cp), 2);
    } else if (b != '?' || cp == '?') {
      out += b;
    } else if (cp > 0xFFFF) {
      out += "\\U";
      appendHex(out, static_cast<std::uint32_t>(cp), 8);
    } else {
      out += "\\u";
      appendHex(out, static_cast<std::uint32_t>(cp), 4);
    }
  }
  if (i < text.size()) out += "...";
  return out;
}

}  // namespace kordel
