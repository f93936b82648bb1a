// Calls database: taking a data file in.
//
// The database keeps, per site and data file, how far the file has been taken in: a byte
// offset and a fingerprint of the bytes before it (call_row.h). A pass reads the file from
// there to its last complete line and stores its calls batch by batch, each batch in one
// transaction with the new mark, so that the calls and the mark never disagree: a pass cut
// short anywhere (the server gone, the process killed) is taken up again from the last mark,
// and a call offered twice is stored once (its site and line are unique). A file that no
// longer matches its mark (shorter than it, or other bytes before it: replaced, cut and
// written again) is taken in again from its start, which stores only the calls that are new.
// A last line without its line end waits for it.
//
// A line the database refuses never holds back the lines after it: a batch it refuses is
// split until the line is found, which is stored without its fields (the exact line is kept
// all the same), or, refused even so, set aside in the database with the reason. A batch that
// would take the last free space of a disk the database shares with the data file is split
// too, and waits when even one line would.
//
// The file is kept open from pass to pass. When its name comes to name another file (the data
// file rotated: renamed, and a new one begun), the former file is taken in to its end first,
// through the open file, and the new one from its start. When the file no longer matches its
// mark and the former contents cannot be read (the program was not running when the file was
// replaced, or the file was cut in place), the calls after the mark may be missing: the pass
// says so, and the database records the gap for db status.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/call_database.h"

namespace kordel::store {

// What the collector knew of the lines it stored (the unit, the PBX), for the rows the pass
// makes of them. Called on the thread that runs the pass.
class LineOrigins {
 public:
  virtual ~LineOrigins() = default;
  // For each call line of the file in file order: sets the row's origin when the collector
  // announced this line.
  virtual void fill(CallRow& row) = 0;
  // The rows filled since the last call were stored (true) or not (false: they will be
  // filled again on the next pass).
  virtual void settled(bool stored) = 0;
};

struct IntakeOptions {
  std::string site;      // Windows-1251
  std::string dataFile;  // a file name (file_path.h), as the user named it
  // Bytes of the file per transaction: small for a live collector, large for an import.
  std::size_t batchBytes = std::size_t{1} << 20;
  LineOrigins* origins = nullptr;           // optional
  const std::atomic<bool>* stop = nullptr;  // optional: ends a pass between batches
  // A last line without its line end is taken when it is a whole call line (an import of a
  // file that is not being written); otherwise it waits for its end.
  bool takeUnendedLine = false;
};

// Something of a pass that the user should hear of (Windows-1251).
struct IntakeNote {
  std::string text;
  bool callsMissing = false;  // the database lacks calls that the data file has
};

struct IntakeResult {
  Status status;
  std::uint64_t inserted = 0;  // calls stored that were not there
  std::uint64_t offered = 0;   // call lines read and settled (new or already there)
  std::uint64_t offset = 0;    // how far the file is taken in now
  std::uint64_t size = 0;      // the file's size when the pass looked
  bool restarted = false;      // the file did not match its mark: taken in again from its start
  bool missing = false;        // there is no such file (yet)
  bool rotated = false;        // the name named another file: the former one taken to its end
  std::optional<std::uint64_t> gapAt;  // calls of the former file after this offset may be missing
  std::uint64_t storedBare = 0;        // lines stored without their fields
  std::uint64_t setAside = 0;          // lines the database refused, set aside
  std::uint64_t unendedBytes = 0;      // a last line without its line end, left for now
  bool unendedCarriesCall = false;     //   which carries a call
  std::vector<IntakeNote> notes;
};

class DataFileIntake {
 public:
  // `db` must outlive the intake.
  DataFileIntake(CallDatabase& db, IntakeOptions options);
  ~DataFileIntake();
  DataFileIntake(const DataFileIntake&) = delete;
  DataFileIntake& operator=(const DataFileIntake&) = delete;

  // One pass: from the mark to the last complete line of the file as it is now.
  IntakeResult run();

 private:
  class File;
  struct Batch;
  Status takeFile(File& file, bool gapIfReplaced, bool takeUnended, IntakeResult& result);
  Status store(const File& file, Batch& batch, std::size_t from, std::size_t to,
               std::uint64_t endOffset, IntakeResult& result);
  Status takeIn(const File* file, std::uint64_t endOffset, std::span<const CallRow> rows,
                std::span<const SetAsideLine> setAside, std::uint64_t& inserted);

  CallDatabase& db_;
  IntakeOptions options_;
  std::string key_;
  bool markValid_ = false;
  FileMark mark_;
  std::optional<std::uint64_t> pendingGap_;  // recorded with the next transaction
  std::unique_ptr<File> held_;               // the file taken in last, kept open
};

}  // namespace kordel::store
