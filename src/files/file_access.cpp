// Reading a whole regular file with a size limit (both platforms).
#include "files/file_access.h"

#include <cerrno>
#include <exception>
#include <new>
#include <vector>

namespace kordel {

FileContents readRegularFile(const std::string& path, std::size_t maxBytes,
                             std::string& bytes) {
  bytes.clear();
  FileContents result;
  // Devices and FIFOs are refused before any byte is read, so the size check and the read loop
  // below only ever see a regular file.
  const OpenedFile opened = openRegularFile(path, FileMode::Read);
  if (opened.notRegular) {
    result.status = FileContents::NotRegular;
    return result;
  }
  if (opened.file == nullptr) {
    result.status = FileContents::NotOpened;
    result.error = opened.error;
    return result;
  }
  std::FILE* file = opened.file;
  try {
    // The size from seeking is only a hint. When it cannot be had, reading goes on and the loop
    // alone enforces maxBytes. Example: with maxBytes 100, a 150-byte file is TooLarge before any
    // read.
    if (std::fseek(file, 0, SEEK_END) == 0) {
      const long size = std::ftell(file);
      if (size > 0 && static_cast<unsigned long>(size) > maxBytes) {
        result.status = FileContents::TooLarge;
      } else if (size > 0) {
        bytes.reserve(static_cast<std::size_t>(size));
      }
      std::rewind(file);
    }
    std::vector<char> buffer(std::size_t{1} << 16);
    while (result.status == FileContents::Ok) {
      const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
      // Example: with maxBytes 100000 and 65536 bytes kept, a next chunk of 65536 makes 131072,
      // which is over the limit, so the read ends as TooLarge.
      if (bytes.size() + n > maxBytes) {
        result.status = FileContents::TooLarge;  // it grew while being read
        break;
      }
      bytes.append(buffer.data(), n);
      // A short read ends the loop; ferror tells a failed read from the end of the file.
      if (n < buffer.size()) {
        if (std::ferror(file)) {
          result.status = FileContents::ReadFailed;
          result.error = errno;
        }
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory in reserve, the buffer or append becomes a status instead of an
    // exception escaping to the caller.
    result.status = FileContents::ReadFailed;
    result.error = ENOMEM;
  }
  std::fclose(file);
  // Whatever part was read is dropped, so every status but Ok leaves bytes empty.
  if (result.status != FileContents::Ok) bytes = std::string();
  return result;
}

}  // namespace kordel
