// Opening only regular files, telling two names of one file apart, and the writers' locks, on
// POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "files/file_access.h"
#include "files/file_path.h"

namespace kordel {

namespace {

bool writing(FileMode mode) { return mode != FileMode::Read && mode != FileMode::ReadKeptOpen; }

FileId idOf(const struct stat& info) {
  return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Something that exists and is neither a regular file nor (for writing) a directory.
bool refused(const struct stat& info, FileMode mode) {
  if (S_ISREG(info.st_mode)) return false;
  return !(S_ISDIR(info.st_mode) && writing(mode));
}

}  // namespace

OpenedFile openRegularFile(const std::string& path, FileMode mode) {
  OpenedFile result;
  if (!isFileName(path)) {
    result.error = ENOENT;
    return result;
  }
  const char* nativeName = path.c_str();
  struct stat info {};
  // A device or FIFO is not even opened: opening some devices already does something.
  if (::stat(nativeName, &info) == 0 && refused(info, mode)) {
    result.notRegular = true;
    return result;
  }
  int flags = 0;
  const char* fopenMode = "rb";
  switch (mode) {
    case FileMode::Read:
    case FileMode::ReadKeptOpen:
      flags = O_RDONLY;
      fopenMode = "rb";
      break;
    case FileMode::ReadWrite:
      flags = O_RDWR;
      fopenMode = "r+b";
      break;
    case FileMode::Write:
      flags = O_WRONLY | O_CREAT;
      fopenMode = "wb";
      break;
    case FileMode::WriteRead:
      flags = O_RDWR | O_CREAT;
      fopenMode = "w+b";
      break;
    case FileMode::Append:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      fopenMode = "ab";
      break;
    case FileMode::AppendRead:
      flags = O_RDWR | O_CREAT | O_APPEND;
      fopenMode = "a+b";
      break;
  }
  // Non-blocking, so that a FIFO put in place since the check cannot hold the open.
  const int fd = ::open(nativeName, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    result.error = errno;
    // A FIFO without a reader refuses a non-blocking open for writing (ENXIO).
    if (::stat(nativeName, &info) == 0 && refused(info, mode)) {
      result.error = 0;
      result.notRegular = true;
    }
    return result;
  }
  if (::fstat(fd, &info) != 0) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {  // (a directory never opens for writing)
    result.notRegular = true;
    ::close(fd);
    return result;
  }
  const int status = ::fcntl(fd, F_GETFL);
  const bool truncate = mode == FileMode::Write || mode == FileMode::WriteRead;
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
      (truncate && ::ftruncate(fd, 0) != 0)) {
    result.error = errno;
    ::close(fd);
    return result;
  }
  result.file = ::fdopen(fd, fopenMode);
  if (result.file == nullptr) {
    result.error = errno;
    ::close(fd);
  }
  return result;
}

namespace {

// One of the writers' locks (F_OFD_SETLK) or a look for one that stands in its way
// (F_OFD_GETLK). False when the lock is held by another; a file system that keeps no such
// locks counts as granting it.
bool ofdLock(int fd, int command, short type, std::uint64_t start, std::uint64_t length,
             struct flock* found = nullptr) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  if (::fcntl(fd, command, &lock) == 0) {
    if (found != nullptr) *found = lock;
    return true;
  }
  return errno != EAGAIN && errno != EACCES;
}

}  // namespace

FileLock::FileLock(std::FILE* file, const std::string&) {
  // The duplicate shares the open file description, so the locks stay with this very file
  // whatever happens to its name, and outlive the stream's own close.
  if (file != nullptr) handle_ = ::fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  if (handle_ < 0) handle_ = kNoHandle;
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(other.handle_), turn_(other.turn_), marked_(other.marked_) {
  other.handle_ = kNoHandle;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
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
  const int fd = static_cast<int>(handle_);
  // Given back explicitly: another descriptor may still share this open file description.
  if (turn_) ofdLock(fd, F_OFD_SETLK, F_UNLCK, kWriterTurnOffset, 1);
  if (marked_) {
    ofdLock(fd, F_OFD_SETLK, F_UNLCK, kWriterMarksOffset + static_cast<std::uint64_t>(::getpid()),
            1);
  }
  ::close(fd);
  handle_ = kNoHandle;
  turn_ = marked_ = false;
}

bool FileLock::sameFile(std::FILE* file) const {
  struct stat a {};
  struct stat b {};
  return valid() && file != nullptr && ::fstat(static_cast<int>(handle_), &a) == 0 &&
         ::fstat(fileno(file), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool FileLock::takeTurn(int waitMs) {
  if (!valid()) return true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (int pause = 1;; pause = std::min(pause * 2, 20)) {
    if (ofdLock(static_cast<int>(handle_), F_OFD_SETLK, F_WRLCK, kWriterTurnOffset, 1)) {
      turn_ = true;
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

void FileLock::markWriter() {
  if (!valid()) return;
  marked_ = ofdLock(static_cast<int>(handle_), F_OFD_SETLK, F_RDLCK,
                    kWriterMarksOffset + static_cast<std::uint64_t>(::getpid()), 1);
}

long FileLock::otherWriter() const {
  if (!valid()) return 0;
  // A write lock over the marks conflicts with every mark of another open file description;
  // the one reported tells its process by where it lies (open file description locks carry no
  // process id). This process's own mark is left out of the look, since another hold of this
  // process on the file (a second appender) would otherwise hide the others.
  const std::uint64_t own = kWriterMarksOffset + static_cast<std::uint64_t>(::getpid());
  const std::uint64_t end = kWriterMarksOffset + kWriterMarksLength;
  for (const auto& [from, to] : {std::pair{kWriterMarksOffset, own}, std::pair{own + 1, end}}) {
    if (from >= to) continue;
    struct flock found {};
    found.l_type = F_UNLCK;
    if (!ofdLock(static_cast<int>(handle_), F_OFD_GETLK, F_WRLCK, from, to - from, &found) ||
        found.l_type == F_UNLCK) {
      continue;
    }
    const auto at = static_cast<std::uint64_t>(found.l_start);
    if (at >= from && at < to) return static_cast<long>(at - kWriterMarksOffset);
  }
  return 0;
}

std::string processName(long pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return utf8ToCp1251(name);  // a text of the program, not a file name
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool sameFile(const std::string& pathA, const std::string& pathB) {
  struct stat a {};
  struct stat b {};
  if (!isFileName(pathA) || !isFileName(pathB)) return false;
  if (::stat(pathA.c_str(), &a) != 0 || ::stat(pathB.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fileIdOf(const std::string& path, FileId& id) {
  struct stat info {};
  if (!isFileName(path) || ::stat(path.c_str(), &info) != 0) return false;
  id = idOf(info);
  return true;
}

bool fileIdOf(std::FILE* file, FileId& id) {
  struct stat info {};
  if (file == nullptr || ::fstat(::fileno(file), &info) != 0) return false;
  id = idOf(info);
  return true;
}

bool readableByOthers(const std::string& path) {
  struct stat info {};
  return isFileName(path) && ::stat(path.c_str(), &info) == 0 &&
         (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace kordel
