#include "store/data_file_intake.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "files/call_record_layout.h"
#include "files/file_access.h"
#include "files/file_path.h"
#include "files/text_codec.h"
#include "store/call_row.h"
#include "store/database_choice.h"

namespace kordel::store {

class DataFileIntake::File {
 public:
  explicit File(std::FILE* f) : f_(f) { fileIdOf(f_, id_); }
  ~File() { std::fclose(f_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const FileId& id() const { return id_; }

  // The bytes [from, from + length), fewer at the end of the file; false on a read error.
  bool read(std::uint64_t from, std::size_t length, std::string& out) const {
    out.resize(length);
    if (std::fseek(f_, static_cast<long>(from), SEEK_SET) != 0) return false;
    const std::size_t got = std::fread(out.data(), 1, length, f_);
    out.resize(got);
    return got == length || !std::ferror(f_);
  }
  // The size now, and the first bytes the fingerprints cover.
  bool look(std::uint64_t& size) {
    if (std::fseek(f_, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(f_);
    if (end < 0) return false;
    size = static_cast<std::uint64_t>(end);
    return read(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kFingerprintSpan)),
                head_);
  }
  // The fingerprint of `offset` (at most the size last looked at).
  bool fingerprintAt(std::uint64_t offset, std::uint64_t& out) const {
    const std::uint64_t from = offset > kFingerprintSpan ? offset - kFingerprintSpan : 0;
    std::string tail;
    if (!read(from, static_cast<std::size_t>(offset - from), tail) ||
        tail.size() != offset - from) {
      return false;
    }
    const std::size_t headLength =
        static_cast<std::size_t>(std::min<std::uint64_t>(offset, kFingerprintSpan));
    out = fingerprint(offset, std::string_view(head_).substr(0, headLength), tail);
    return true;
  }

 private:
  std::FILE* f_;
  FileId id_;
  std::string head_;
};

// The call lines of a batch, with where each begins and where the next begins.
struct DataFileIntake::Batch {
  std::vector<CallRow> rows;
  std::vector<std::uint64_t> starts, ends;
};

namespace {

// A last line without its line end that is whole all the same: its CR was written (only the LF
// is missing), or it is a call line of at least the standard length that splits.
bool wholeLine(std::string_view rest) {
  if (!rest.empty() && rest.back() == '\r') return true;
  call_line::CallLineFields fields;
  return storesLine(rest) && rest.size() >= call_line::kStandardLength &&
         call_line::splitCallLine(rest, fields) == call_line::LineError::None;
}

std::string where(const std::string& dataFile, std::uint64_t offset) {
  return ru("Строка файла данных ") + quotePath(dataFile) + ru(" с байта ") +
         std::to_string(offset);
}

}  // namespace

DataFileIntake::DataFileIntake(CallDatabase& db, IntakeOptions options)
    : db_(db),
      options_(std::move(options)),
      key_(dataFileKey(options_.dataFile)) {
  db_.shareDiskWith(options_.dataFile);
}

DataFileIntake::~DataFileIntake() = default;

IntakeResult DataFileIntake::run() {
  IntakeResult result;
  // The file kept open is looked at through its name only (no second descriptor while the name
  // still names it).
  FileId named;
  if (held_ && fileIdOf(options_.dataFile, named) && named == held_->id()) {
    result.status = takeFile(*held_, true, options_.takeUnendedLine, result);
    return result;
  }
  const OpenedFile opened = openRegularFile(options_.dataFile, FileMode::ReadKeptOpen);
  std::unique_ptr<File> current;
  bool missing = false;
  if (opened.file != nullptr) {
    current = std::make_unique<File>(opened.file);
  } else if (opened.notRegular) {
    result.status = Status::failed(ru("Файл данных ") + quotePath(options_.dataFile) +
                                   ru(" не является обычным файлом."));
    return result;
  } else if (opened.error == ENOENT) {
    missing = true;
  } else {
    result.status = Status::unavailable(ru("Не удалось прочитать файл данных ") +
                                        quotePath(options_.dataFile) + ".");
    return result;
  }

  if (held_ && (missing || !(current->id() == held_->id()))) {
    // The name names another file now (the data file rotated), or none: the former file is
    // taken in to its end first, through the file kept open, and the next one from its start.
    if (Status s = takeFile(*held_, false, true, result); !s.ok()) {
      result.status = s;
      return result;
    }
    held_.reset();
    std::uint64_t inserted = 0;
    if (Status s = takeIn(nullptr, 0, {}, {}, inserted); !s.ok()) {
      markValid_ = false;
      result.status = s;
      return result;
    }
    result.rotated = true;
    result.notes.push_back(
        {ru("Файл данных ") + quotePath(options_.dataFile) +
             ru(" заменен новым: прежний файл занесен в базу до конца, новый заносится с начала."),
         false});
  }
  if (missing) {
    result.missing = true;
    return result;
  }
  if (!held_) held_ = std::move(current);
  result.status = takeFile(*held_, true, options_.takeUnendedLine, result);
  return result;
}

Status DataFileIntake::takeFile(File& file, bool gapIfReplaced, bool takeUnended,
                                IntakeResult& result) {
  const Status readFailed = Status::unavailable(ru("Не удалось прочитать файл данных ") +
                                                quotePath(options_.dataFile) + ".");
  if (!markValid_) {
    if (Status s = db_.readMark(options_.site, key_, mark_); !s.ok()) return s;
    markValid_ = true;
  }
  std::uint64_t size = 0;
  if (!file.look(size)) return readFailed;
  result.size = size;

  std::uint64_t start = mark_.known ? mark_.offset : 0;
  if (mark_.known) {
    std::uint64_t here = 0;
    const bool same =
        mark_.offset <= size && file.fingerprintAt(mark_.offset, here) && here == mark_.fingerprint;
    if (!same) {
      result.restarted = true;
      start = 0;
      if (gapIfReplaced && mark_.offset > 0) {
        pendingGap_ = mark_.offset;
        result.gapAt = mark_.offset;
        result.notes.push_back(
            {ru("Файл данных ") + quotePath(options_.dataFile) +
                 ru(" не совпал с отметкой базы данных (взято байт ") +
                 std::to_string(mark_.offset) +
                 ru("): его заменили или урезали, пока программа его не держала открытым. Звонки, "
                    "записанные в прежний файл после отметки, могли не попасть в базу; если "
                    "прежний файл сохранился, занесите его командой kordel-cli db import."),
             true});
      }
      // The mark goes to the start at once, so that the restart (and the gap) is recorded even
      // while the file holds no complete line.
      std::uint64_t inserted = 0;
      if (Status s = takeIn(&file, 0, {}, {}, inserted); !s.ok()) {
        markValid_ = false;
        return s;
      }
    }
  }
  result.offset = mark_.offset;
  result.unendedBytes = 0;
  result.unendedCarriesCall = false;

  std::string buffer;
  Batch batch;
  while (start < size) {
    if (options_.stop != nullptr && options_.stop->load()) break;
    // A batch ends at a line end; a line longer than the batch is read whole.
    std::size_t want = options_.batchBytes;
    std::size_t consumed = 0;
    for (;;) {
      const std::size_t left = static_cast<std::size_t>(size - start);
      if (!file.read(start, std::min(want, left), buffer)) return readFailed;
      const std::size_t lastLf = buffer.rfind('\n');
      if (lastLf != std::string::npos) {
        consumed = lastLf + 1;
        break;
      }
      if (buffer.size() < want) break;  // the end of the file: no line end yet
      want *= 2;
    }
    if (consumed == 0) {
      // A last line without its line end.
      if (takeUnended && wholeLine(buffer)) {
        consumed = buffer.size();
      } else {
        result.unendedBytes = buffer.size();
        std::string_view line(buffer);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        result.unendedCarriesCall = storesLine(line);
        break;
      }
    }
    batch.rows.clear();
    batch.starts.clear();
    batch.ends.clear();
    std::size_t at = 0;
    while (at < consumed) {
      std::size_t stop = std::min(buffer.find_first_of("\r\n", at), consumed);
      const std::string_view line(buffer.data() + at, stop - at);
      const std::uint64_t lineStart = start + at;
      at = stop;
      if (at < consumed) {
        at += (buffer[stop] == '\r' && stop + 1 < consumed && buffer[stop + 1] == '\n') ? 2 : 1;
      }
      if (!storesLine(line)) continue;
      batch.rows.push_back(makeCallRow(line));
      batch.starts.push_back(lineStart);
      batch.ends.push_back(start + at);
      if (options_.origins != nullptr) options_.origins->fill(batch.rows.back());
    }
    const Status stored = store(file, batch, 0, batch.rows.size(), start + consumed, result);
    if (options_.origins != nullptr) options_.origins->settled(stored.ok());
    result.offset = mark_.offset;
    if (!stored.ok()) {
      markValid_ = false;
      return stored;
    }
    start += consumed;
  }
  return Status();
}

Status DataFileIntake::store(const File& file, Batch& batch, std::size_t from, std::size_t to,
                             std::uint64_t endOffset, IntakeResult& result) {
  std::uint64_t inserted = 0;
  const std::span<const CallRow> rows(batch.rows.data() + from, to - from);
  const Status s = takeIn(&file, endOffset, rows, {}, inserted);
  if (s.ok()) {
    result.inserted += inserted;
    result.offered += rows.size();
    return s;
  }
  const bool refused = s.code() == Status::Code::kRefused;
  if (!refused && s.code() != Status::Code::kNoRoom) return s;
  if (to - from > 1) {
    // Fewer rows: the one the database refuses is found, or a batch small enough for the room.
    const std::size_t middle = from + (to - from) / 2;
    if (Status first = store(file, batch, from, middle, batch.ends[middle - 1], result);
        !first.ok()) {
      return first;
    }
    return store(file, batch, middle, to, endOffset, result);
  }
  if (!refused || rows.empty()) return s;

  // One line the database does not take. Without its fields, then set aside.
  const CallRow& row = batch.rows[from];
  const std::string place = where(options_.dataFile, batch.starts[from]);
  CallRow bare;
  bare.line = row.line;
  bare.pbxSerial = row.pbxSerial;
  bare.pbxModel = row.pbxModel;
  bare.unit = row.unit;
  bare.parseError = columnText(ru("база данных не приняла поля строки: ") + s.message());
  const Status plain = takeIn(&file, endOffset, std::span<const CallRow>(&bare, 1), {}, inserted);
  if (plain.ok()) {
    result.inserted += inserted;
    result.offered += 1;
    result.storedBare += 1;
    result.notes.push_back({place + ru(" занесена в базу без полей (сама строка сохранена): ") +
                                s.message() + ru(" Строка: ") + quoteForMessage(row.line),
                            false});
    return plain;
  }
  if (plain.code() != Status::Code::kRefused) return plain;
  const SetAsideLine aside{batch.starts[from], row.line, columnText(plain.message())};
  const Status kept =
      takeIn(&file, endOffset, {}, std::span<const SetAsideLine>(&aside, 1), inserted);
  if (!kept.ok()) return kept.code() == Status::Code::kRefused ? s : kept;
  result.offered += 1;
  result.setAside += 1;
  result.notes.push_back(
      {place + ru(" не принята базой данных и отложена (таблица set_aside_lines): ") +
           plain.message() + ru(" В файле данных строка есть. Строка: ") +
           quoteForMessage(row.line),
       true});
  return kept;
}

Status DataFileIntake::takeIn(const File* file, std::uint64_t endOffset,
                              std::span<const CallRow> rows, std::span<const SetAsideLine> setAside,
                              std::uint64_t& inserted) {
  FileMark next;
  next.known = true;
  next.offset = endOffset;
  if (endOffset == 0) {
    next.fingerprint = fingerprint(0, std::string_view(), std::string_view());
  } else if (file == nullptr || !file->fingerprintAt(endOffset, next.fingerprint)) {
    return Status::unavailable(ru("Не удалось прочитать файл данных ") +
                               quotePath(options_.dataFile) + ".");
  }
  Intake in{options_.site, key_, mark_, next, rows, setAside, pendingGap_};
  const Status s = db_.takeIn(in, inserted);
  if (s.ok()) {
    mark_ = next;
    pendingGap_.reset();
  }
  return s;
}

}  // namespace kordel::store
