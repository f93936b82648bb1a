// Files and formats: how the program opens its own files, and whether two names are one file.
//
// The program reads and writes regular files only. A FIFO, a socket or a device named where a
// file is expected is refused, and the refusal never waits: opening a FIFO with nobody at the
// other end would block for ever, a device such as /dev/zero never ends, and opening a serial
// line can wait for its carrier or change its control lines. A name that is a device is not
// opened at all; the open itself does not wait (O_NONBLOCK) and the opened file is checked
// again, so a name swapped for a FIFO in between is refused too. Directories are left to the
// open for writing (which fails with EISDIR) and refused for reading.
//
// May use: the standard library and the platform's file calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kordel {

// The modes of std::fopen the program uses, all binary.
enum class FileMode {
  Read,        // "rb"
  ReadWrite,   // "r+b"
  Write,       // "wb": created, or cut to nothing (only once it is known to be a regular file)
  WriteRead,   // "w+b"
  Append,      // "ab"
  AppendRead,  // "a+b": every write goes to the end; the end can be read
  // "rb", for a file kept open for a long time: others may still rename or delete it meanwhile
  // (Windows refuses that for files opened otherwise).
  ReadKeptOpen,
};

struct OpenedFile {
  std::FILE* file = nullptr;  // the open file, closed by the caller; nullptr when not opened
  int error = 0;              // errno of a failed open (0 when refused as not regular)
  bool notRegular = false;    // refused: a FIFO, socket or device (or a directory, for Read)
};

// Opens the file `path` (a file name as the program keeps it, see file_path.h) like std::fopen,
// but only when it is, or for the writing modes becomes, a regular file. A name no file has
// (empty, or holding a NUL byte) fails with ENOENT.
OpenedFile openRegularFile(const std::string& path, FileMode mode);

// Moves an open file to `offset` bytes from its start, beyond 2 GB too. False on a failure.
bool seekTo(std::FILE* file, std::uint64_t offset);

struct FileContents {
  enum Status { Ok, NotOpened, NotRegular, TooLarge, ReadFailed };
  Status status = Ok;
  int error = 0;  // errno of NotOpened and ReadFailed (ENOMEM when the memory ran out)
};

// Reads a whole regular file of at most `maxBytes` bytes into `bytes` (left empty on any
// failure). The size is checked before reading and again while reading (a growing file).
FileContents readRegularFile(const std::string& path, std::size_t maxBytes,
                             std::string& bytes);

// True when both names name one existing file, whatever the spelling: a symbolic or a hard
// link to a file is that file (the same device and inode; on Windows the same volume serial
// number and file index). False when either does not exist.
bool sameFile(const std::string& pathA, const std::string& pathB);

// Several writers of one file (two collectors pointed at one data file) take turns, and learn
// of one another, through advisory locks of this program's own: open file description locks
// (fcntl F_OFD_SETLK) on POSIX, LockFileEx on Windows. The locks lie on bytes far past any end
// a file of the program reaches, so no byte of the file itself is ever locked and nothing that
// does not ask for them (a reader, an editor, a backup) is held back by them:
// - the turn, one byte at kWriterTurnOffset, held exclusively by the writer appending a line
//   (from the look at the file's last byte to the repair of a write cut short);
// - the writers' marks, one byte per process id from kWriterMarksOffset, each held shared by
//   a process that writes the file for as long as it does.
inline constexpr std::uint64_t kWriterTurnOffset = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kWriterMarksOffset = kWriterTurnOffset + 1;
inline constexpr std::uint64_t kWriterMarksLength = std::uint64_t{1} << 32;

// A hold on a file the program has open, through which the locks above are taken: a duplicate
// of its descriptor on POSIX, the file opened again on Windows (checked to be the same file).
// Every lock taken through it goes when it goes. A file system that keeps no such locks makes
// them succeed without effect.
class FileLock {
 public:
  FileLock() = default;
  // `path` is the name `file` was opened by (file_path.h). Invalid when no hold could be made.
  FileLock(std::FILE* file, const std::string& path);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool valid() const { return handle_ != kNoHandle; }
  // True when `file` is the file this hold is on.
  bool sameFile(std::FILE* file) const;
  // Takes the turn, waiting at most `waitMs` while another writer holds it; false when it was
  // not given up meanwhile.
  bool takeTurn(int waitMs);
  // Marks this process as a writer of the file.
  void markWriter();
  // The process id of another process marked as a writer of the file, 0 when there is none.
  long otherWriter() const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  void release();
  std::intptr_t handle_ = kNoHandle;
  bool turn_ = false;
  bool marked_ = false;
};

// The program name of a running process ("kordel-cli"; Windows-1251), empty when it cannot be
// told.
std::string processName(long pid);

// What tells one file from another while they exist: the device and the inode (on Windows the
// volume serial number and the file index). A file renamed keeps it; a file written anew under
// the old name (a new file moved over it) has another.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};
// False when the file cannot be looked at (a name that does not exist). `path` is a file name
// (file_path.h).
bool fileIdOf(const std::string& path, FileId& id);
bool fileIdOf(std::FILE* file, FileId& id);

// True when users other than the file's owner may read or write it (any access for the group
// or others, the rule libpq applies to its password file). False on Windows, whose access
// lists are not looked at, and when the file cannot be looked at.
bool readableByOthers(const std::string& path);

}  // namespace kordel
