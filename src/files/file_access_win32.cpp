// Opening only regular files, telling two names of one file apart, and the writers' locks, on
// Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "files/file_access.h"
#include "files/file_path.h"

namespace kordel {

namespace {

// _S_IFMT masks all the type bits of st_mode, so the kind is compared whole and not by one bit.
bool isRegular(unsigned mode) { return (mode & _S_IFMT) == _S_IFREG; }
bool isDirectory(unsigned mode) { return (mode & _S_IFMT) == _S_IFDIR; }

// Something that exists and is neither a regular file nor (for writing) a directory: a
// device such as "NUL" or "COM1", or a pipe.
bool refused(unsigned mode, FileMode fileMode) {
  if (isRegular(mode)) return false;
  // A directory passes here for every mode but Read, ReadKeptOpen included; the open below, or the
  // attribute check in openKeptOpen, then refuses it.
  return !(isDirectory(mode) && fileMode != FileMode::Read);
}

bool fileIdentity(const std::filesystem::path& name, BY_HANDLE_FILE_INFORMATION& info) {
  // Access 0 asks only for the file's attributes. FILE_FLAG_BACKUP_SEMANTICS lets a directory open
  // as well. Sharing every mode lets the look succeed while others hold the file open.
  const HANDLE handle =
      CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  // The handle is closed whatever the outcome; info is meaningful only when ok is true.
  CloseHandle(handle);
  return ok;
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // Example: nFileIndexHigh 1 and nFileIndexLow 2 give index 0x100000002; device is the 32-bit
  // volume serial number widened.
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A file open for reading that others may rename or delete meanwhile (the C library's own
// open does not share deleting).
OpenedFile openKeptOpen(const std::filesystem::path& native) {
  OpenedFile result;
  // FILE_SHARE_DELETE is what lets others rename or delete the file while this handle stays open.
  const HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only a missing file or folder maps to ENOENT; every other failure of the open is reported as
    // EACCES.
    result.error = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    return result;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // GetFileType keeps only disk files, refusing character devices such as NUL or COM1 and pipes;
  // the attribute test refuses a directory.
  if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    result.notRegular = true;
    return result;
  }
  // From here on the C descriptor owns the handle: failures before this call use CloseHandle, and
  // the failure after _fdopen uses _close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    result.error = errno;
    CloseHandle(handle);
    return result;
  }
  result.file = _fdopen(fd, "rb");
  if (result.file == nullptr) {
    result.error = errno;
    _close(fd);
  }
  return result;
}

}  // namespace

OpenedFile openRegularFile(const std::string& path, FileMode mode) {
  OpenedFile result;
  // The system's UTF-16 name: the ANSI functions would lose every letter of another code page.
  const std::filesystem::path native = isFileName(path) ? fsPath(path) : std::filesystem::path();
  if (native.empty()) {
    result.error = ENOENT;
    return result;
  }
  struct _stat64 info {};
  // A failed stat (the name does not exist yet) refuses nothing, since the writing modes may
  // create the file.
  if (_wstat64(native.c_str(), &info) == 0 && refused(info.st_mode, mode)) {
    result.notRegular = true;
    return result;
  }
  // _O_NOINHERIT keeps child processes from inheriting the descriptor.
  int flags = _O_BINARY | _O_NOINHERIT;
  const char* fopenMode = "rb";
  // ReadKeptOpen needs its own CreateFileW call to share deleting, so it leaves before the switch.
  if (mode == FileMode::ReadKeptOpen) return openKeptOpen(native);
  switch (mode) {
    case FileMode::ReadKeptOpen:
    case FileMode::Read:
      flags |= _O_RDONLY;
      fopenMode = "rb";
      break;
    case FileMode::ReadWrite:
      flags |= _O_RDWR;
      fopenMode = "r+b";
      break;
    case FileMode::Write:
      flags |= _O_WRONLY | _O_CREAT;
      fopenMode = "wb";
      break;
    case FileMode::WriteRead:
      flags |= _O_RDWR | _O_CREAT;
      fopenMode = "w+b";
      break;
    case FileMode::Append:
      flags |= _O_WRONLY | _O_CREAT | _O_APPEND;
      fopenMode = "ab";
      break;
    case FileMode::AppendRead:
      flags |= _O_RDWR | _O_CREAT | _O_APPEND;
      fopenMode = "a+b";
      break;
  }
  // _S_IREAD | _S_IWRITE makes a newly created file writable, not read-only.
  const int fd = _wopen(native.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  if (_fstat64(fd, &info) != 0) {
    result.error = errno;
    _close(fd);
    return result;
  }
  // Checked again on the open descriptor, since the name may have become a device or pipe between
  // the stat and the open.
  if (!isRegular(info.st_mode)) {
    result.notRegular = true;
    _close(fd);
    return result;
  }
  const bool truncate = mode == FileMode::Write || mode == FileMode::WriteRead;
  // Truncation is done through the descriptor after the type check; on failure the descriptor is
  // closed and errno reported.
  if (truncate && _chsize(fd, 0) != 0) {
    result.error = errno;
    _close(fd);
    return result;
  }
  // The stream takes over the descriptor; if _fdopen fails, the descriptor is closed here.
  result.file = _fdopen(fd, fopenMode);
  if (result.file == nullptr) {
    result.error = errno;
    _close(fd);
  }
  return result;
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
  // _fseeki64 takes a 64-bit offset, where std::fseek's long is 32 bits on Windows.
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool sameFile(const std::string& pathA, const std::string& pathB) {
  const std::filesystem::path nativeA = isFileName(pathA) ? fsPath(pathA) : std::filesystem::path();
  const std::filesystem::path nativeB = isFileName(pathB) ? fsPath(pathB) : std::filesystem::path();
  if (nativeA.empty() || nativeB.empty()) return false;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  // Opening each name follows a symbolic link to its target, so a link and the file it points to
  // compare equal.
  if (!fileIdentity(nativeA, a) || !fileIdentity(nativeB, b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

namespace {

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Splits the lock's start offset into two 32-bit halves. Example: kWriterTurnOffset, 2^62, gives
// Offset 0 and OffsetHigh 0x40000000.
OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// One of the writers' locks, not waited for. False when another holds an overlapping one; a
// file system that keeps no locks counts as granting it.
bool lockRange(HANDLE h, bool exclusive, std::uint64_t start, std::uint64_t length) {
  OVERLAPPED o = at(start);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  // The length is split the same way: kWriterMarksLength, 2^32, becomes low 0 and high 1.
  if (LockFileEx(h, flags, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o)) {
    return true;
  }
  const DWORD error = GetLastError();
  // Only the errors of a range held elsewhere mean refused; any other error counts as granted.
  return error != ERROR_LOCK_VIOLATION && error != ERROR_SHARING_VIOLATION &&
         error != ERROR_IO_PENDING;
}

void unlockRange(HANDLE h, std::uint64_t start, std::uint64_t length) {
  OVERLAPPED o = at(start);
  // The result is ignored: unlocking a range that is not held just fails.
  UnlockFileEx(h, 0, static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o);
}

// Whether another holds a lock anywhere in [from, to): tried with an exclusive lock of the whole
// range, given back at once.
bool rangeHeld(HANDLE h, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return false;
  OVERLAPPED o = at(from);
  const std::uint64_t length = to - from;
  // An exclusive lock conflicts with any shared mark in the range, so success means nothing there
  // is held. It is given back at once so that it never blocks others.
  if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK, 0,
                 static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &o)) {
    unlockRange(h, from, length);
    return false;
  }
  // Any failure other than a lock violation counts as nothing held.
  return GetLastError() == ERROR_LOCK_VIOLATION;
}

}  // namespace

FileLock::FileLock(std::FILE* file, const std::string& path) {
  if (file == nullptr || !isFileName(path)) return;
  // Opened again, sharing everything (the file may still be renamed or deleted meanwhile), and
  // kept only when it is the very file `file` is.
  const HANDLE h = CreateFileW(fsPath(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  // A name that now leads to another file would put the locks on the wrong file. The hold is
  // dropped instead, and valid() turns false.
  if (!sameFile(file)) release();
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), turn_(other.turn_), marked_(other.marked_) {
  // Only the handle is cleared in other; its turn_ and marked_ stay set but do no harm, because
  // release() returns early when there is no handle.
  other.handle_ = kNoHandle;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // This object's own locks and handle are given back before the other's are taken over.
    release();
    handle_ = other.handle_;
    turn_ = other.turn_;
    marked_ = other.marked_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

void FileLock::release() {
  if (handle_ == kNoHandle) return;
  // Closing the handle gives back its locks as well; said explicitly all the same.
  if (turn_) unlockRange(handleOf(handle_), kWriterTurnOffset, 1);
  // The offset uses this process's id, the same byte markWriter locked.
  if (marked_) unlockRange(handleOf(handle_), kWriterMarksOffset + GetCurrentProcessId(), 1);
  CloseHandle(handleOf(handle_));
  handle_ = kNoHandle;
  turn_ = marked_ = false;
}

bool FileLock::sameFile(std::FILE* file) const {
  if (!valid() || file == nullptr) return false;
  // _get_osfhandle yields the handle under the stream's descriptor without opening the file again.
  const auto other = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return other != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handleOf(handle_), &a) &&
         GetFileInformationByHandle(other, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool FileLock::takeTurn(int waitMs) {
  // With no hold there is nothing to wait on, so the turn counts as taken and the write goes ahead
  // unguarded.
  if (!valid()) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  // Pauses run 1, 2, 4, 8 and 16 ms, then stay at 20. Example: with waitMs 50, the sleeps add up
  // to 1, 3, 7, 15, 31, then 51 ms, and the try after 51 ms is the last.
  for (int pause = 1;; pause = std::min(pause * 2, 20)) {
    if (lockRange(handleOf(handle_), true, kWriterTurnOffset, 1)) {
      turn_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

void FileLock::markWriter() {
  if (!valid()) return;
  // A shared one-byte lock at the process id lets the marks of all writers stand side by side;
  // marked_ records whether release must give it back.
  marked_ = lockRange(handleOf(handle_), false, kWriterMarksOffset + GetCurrentProcessId(), 1);
}

long FileLock::otherWriter() const {
  if (!valid()) return 0;
  // Windows tells no one who holds a lock: the mark is found by halving the range that is held
  // (this process's own mark left out), each try an exclusive lock given back at once.
  const HANDLE h = handleOf(handle_);
  // Example: pid 1234 puts the own mark at kWriterMarksOffset + 1234; the two ranges searched lie
  // just below it and from just above it to the end.
  const std::uint64_t own = kWriterMarksOffset + GetCurrentProcessId();
  const std::uint64_t end = kWriterMarksOffset + kWriterMarksLength;
  for (auto [from, to] : {std::pair{kWriterMarksOffset, own}, std::pair{own + 1, end}}) {
    if (!rangeHeld(h, from, to)) continue;
    // Each halving keeps a held byte inside [from, to): the lower half is kept when it holds one,
    // otherwise the upper half must. A 2^32-byte range takes at most 32 probes.
    while (to - from > 1) {
      const std::uint64_t middle = from + (to - from) / 2;
      if (rangeHeld(h, from, middle)) {
        to = middle;
      } else {
        from = middle;
      }
    }
    // The byte left is the other writer's mark; its distance from kWriterMarksOffset is that
    // writer's process id.
    return static_cast<long>(from - kWriterMarksOffset);
  }
  return 0;
}

std::string processName(long pid) {
  // PROCESS_QUERY_LIMITED_INFORMATION is enough for the image name query.
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::string();
  char path[MAX_PATH];
  DWORD size = MAX_PATH;
  std::string name;
  if (QueryFullProcessImageNameA(process, 0, path, &size)) {
    // size now holds the characters written. Keeping the text after the last slash or backslash
    // drops the folders; with neither, npos + 1 wraps to 0 and the whole string stays.
    name.assign(path, size);
    name = name.substr(name.find_last_of("\\/") + 1);
  }
  CloseHandle(process);
  // Empty when the process cannot be opened or its image name cannot be queried.
  return name;
}

bool fileIdOf(const std::string& path, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Identity through a fresh handle on the name, so a directory or a link target counts too.
  if (!isFileName(path) || !fileIdentity(fsPath(path), info)) return false;
  id = idOf(info);
  return true;
}

bool fileIdOf(std::FILE* file, FileId& id) {
  if (file == nullptr) return false;
  // The stream's own handle is asked, so this file is named even if its name has since been
  // renamed or replaced.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) return false;
  id = idOf(info);
  return true;
}

bool readableByOthers(const std::string&) { return false; }

}  // namespace kordel
