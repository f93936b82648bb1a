/*
 * Converts between the program's file names and the system's. A file name is a byte string that is
 * not empty and holds no NUL. On Windows those bytes are read as UTF-8 and turned into a wide
 * std::filesystem path. Elsewhere they pass through byte for byte. A conversion that fails gives
 * an empty path or string, which names no file. The cp1251 helpers only hand their work on to the
 * text functions.
 */
#include "files/file_path.h"

#include <cstdlib>
#include <exception>

namespace kordel {

std::string pathFromCp1251(std::string_view cp1251Name) { return cp1251ToUtf8(cp1251Name); }

std::optional<std::string> pathToCp1251(std::string_view path) {
  return utf8ToCp1251Exactly(path);
}

std::string quotePath(std::string_view path, std::size_t limit) {
  return quoteUtf8ForMessage(path, limit);
}

bool isFileName(std::string_view path) {
  // The name goes to C calls that stop at the first NUL, so a name with an embedded NUL would
  // reach another file; such names are refused.
  return !path.empty() && path.find('\0') == std::string_view::npos;
}

#ifdef _WIN32

std::filesystem::path fsPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return {};
  try {
    const std::u8string utf8(reinterpret_cast<const char8_t*>(path.data()), path.size());
    // The bytes are taken as UTF-8, so letters outside the ANSI code page survive into the wide
    // path.
    return std::filesystem::path(utf8);
  } catch (const std::exception&) {
    // Bytes that are not valid UTF-8 make the conversion throw, and they name no file.
    return {};  // not UTF-8: names no file
  }
}

std::string pathString(const std::filesystem::path& path) {
  try {
    // A wide name that has no UTF-8 form throws here and becomes an empty string.
    const std::u8string utf8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  } catch (const std::exception&) {
    return std::string();
  }
}

std::optional<std::string> environmentPath(const char* variable) {
  // The narrow environment is in the ANSI code page; the wide one holds every name.
  const std::wstring name(variable, variable + std::char_traits<char>::length(variable));
  const wchar_t* value = _wgetenv(name.c_str());
  // A variable that is set but empty is treated as unset.
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return pathString(std::filesystem::path(value));
}

#else

std::filesystem::path fsPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return {};
  return std::filesystem::path(std::string(path));
}

// On POSIX a path's bytes are returned unchanged, whatever their encoding.
std::string pathString(const std::filesystem::path& path) { return path.string(); }

std::optional<std::string> environmentPath(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  // The value is returned as the environment holds it, with no conversion.
  return std::string(value);
}

#endif

}  // namespace kordel
