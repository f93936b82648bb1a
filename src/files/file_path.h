// Files and formats: file names.
//
// A file name in the program is the file system's own name as UTF-8 text in std::string: on
// POSIX the bytes the file system holds (UTF-8, or whatever bytes a name was given), on Windows
// the system's UTF-16 name written in UTF-8 and converted back at every call. Names from the
// command line, the environment, folder listings and the windows' dialogs are taken as they
// are and never pass through Windows-1251, so two names that differ only in letters the code
// page lacks stay two files. A name written in one of the program's Windows-1251 files
// ("KordelOut.cfg", "KordelDb.cfg") is Windows-1251 there by the file's format: it is
// converted as it is read (pathFromCp1251) and as it is written (pathToCp1251, which refuses a
// name the code page cannot hold rather than write another name in its place). Messages are
// Windows-1251 text and show a name through quotePath.
//
// May use: the standard library and the text codec.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "files/text_codec.h"

namespace kordel {

// A name as a Windows-1251 file holds it, as the program names files.
std::string pathFromCp1251(std::string_view cp1251Name);
// The name as a Windows-1251 file must hold it; nothing when a character of it has no byte in
// Windows-1251 (Japanese, most accented Latin letters).
std::optional<std::string> pathToCp1251(std::string_view path);
// The name inside a message (Windows-1251): cut short, control bytes as \xNN, letters the code
// page lacks as \uXXXX.
std::string quotePath(std::string_view path, std::size_t limit = kMessageQuoteLimit);

// The name for std::filesystem, and back. A name holding a NUL byte (a damaged configuration
// file) names no file: the file system would cut it at the NUL and reach another file. It
// becomes the empty path, which nothing opens.
std::filesystem::path fsPath(std::string_view path);
std::string pathString(const std::filesystem::path& path);
// False for a name no file has: empty, or holding a NUL byte.
bool isFileName(std::string_view path);

// A file name from the environment (KORDEL_TRACE); nothing when the variable is unset or empty.
std::optional<std::string> environmentPath(const char* variable);

}  // namespace kordel
