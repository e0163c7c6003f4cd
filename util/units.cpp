// The unit table of open files: buffered POSIX files behind unit numbers, and the console.
#include "util/units.hpp"

#include "util/stop.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace keldran {

namespace {

// Large enough that a file of millions of values costs a few hundred system calls, small
// enough that a hundred open units stay cheap (buffers are taken on first use).
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

std::string unitText(int unit) {
  return std::to_string(unit);
}

// The write error of a file that was asked to be opened for reading only.
constexpr int kOpenedForReading = -1;

} // namespace

// The state of one open file; the unit table holds these behind its unit numbers.
struct FileState {
  enum class Mode { Idle, Reading, Writing };

  std::string path;
  FileForm form = FileForm::Formatted;
  FileAccess access = FileAccess::Sequential;
  std::int32_t recordLength = 0;
  int fd = -1;
  int unit = 0;
  int writeError = 0;                  // why the file is open for reading only (0: it is writable)
  std::uint64_t device = 0, inode = 0; // which file on disk, for the input/output checks
  bool regular = true;                 // a plain file: only these can be truncated
  bool seekable = true;                // not a pipe or FIFO: transfers can name their offset
  bool wasRead = false;                // the run has read from it (checked once)
  bool wasWritten = false;             // the run has written to it (checked once)
  std::string* failureNote = nullptr;  // where a failed transfer leaves its message

  Mode mode = Mode::Idle;
  off_t idlePosition = 0; // where the next transfer starts while neither buffer is live

  // Read buffer: bytes [0, readLength) hold the file from offset readStart; the next byte to
  // read is readAt.
  std::vector<char> readBuffer;
  off_t readStart = 0;
  std::size_t readAt = 0;
  std::size_t readLength = 0;
  bool readHitEnd = false; // the last refill found the end of the file

  // Write buffer: pending bytes that belong at file offset writeStart.
  std::string writeBuffer;
  off_t writeStart = 0;

  std::int64_t line = 0; // last line read
  bool atEnd = false;    // the last readLine met the end of the file

  off_t position() const {
    switch (mode) {
    case Mode::Idle:
      return idlePosition;
    case Mode::Reading:
      return readStart + static_cast<off_t>(readAt);
    case Mode::Writing:
      return writeStart + static_cast<off_t>(writeBuffer.size());
    }
    unreachable("file mode");
  }
};

namespace {

using OpenFile = FileState;

// The failing unit may be the listing file itself, so the message goes to standard error.
std::string ioFailureText(const OpenFile& f, const char* what, int error) {
  return std::string(" ERROR ") + what + " FILE \"" + f.path + "\" (UNIT " + unitText(f.unit) +
         "): " + std::strerror(error);
}

[[noreturn]] void ioFailure(const OpenFile& f, const char* what, int error) {
  const std::string text = ioFailureText(f, what, error);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (f.failureNote != nullptr)
    *f.failureNote = text;
  stopRun(kExitError);
}

void writeAll(OpenFile& f, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = f.seekable ? ::pwrite(f.fd, data, size, at) : ::write(f.fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ioFailure(f, "WRITING", errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
}

// Reads up to `size` bytes at `at`; fewer only at the end of the file.
std::size_t readSome(OpenFile& f, char* data, std::size_t size, off_t at) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = f.seekable
                          ? ::pread(f.fd, data + done, size - done, at + static_cast<off_t>(done))
                          : ::read(f.fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      ioFailure(f, "READING", errno);
    }
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void flushWrites(OpenFile& f) {
  if (f.writeBuffer.empty())
    return;
  writeAll(f, f.writeBuffer.data(), f.writeBuffer.size(), f.writeStart);
  f.writeStart += static_cast<off_t>(f.writeBuffer.size());
  f.writeBuffer.clear();
}

void goIdle(OpenFile& f) {
  const off_t at = f.position();
  flushWrites(f);
  f.readAt = f.readLength = 0;
  f.readHitEnd = false;
  f.mode = OpenFile::Mode::Idle;
  f.idlePosition = at;
}

void startReading(OpenFile& f) {
  if (f.mode == OpenFile::Mode::Reading)
    return;
  goIdle(f);
  f.mode = OpenFile::Mode::Reading;
  f.readStart = f.idlePosition;
  if (f.readBuffer.empty())
    f.readBuffer.resize(kReadChunk);
}

// A sequential write ends the file after the record it writes, as a tape would: writing
// over an old listing leaves none of the old text behind it. Only a plain file has an end
// to move; a device (/dev/null) or a pipe to a post-processor just takes the bytes.
void startWriting(OpenFile& f) {
  if (f.mode == OpenFile::Mode::Writing)
    return;
  goIdle(f);
  if (f.access == FileAccess::Sequential && f.regular && ::ftruncate(f.fd, f.idlePosition) != 0)
    ioFailure(f, "WRITING", errno);
  f.mode = OpenFile::Mode::Writing;
  f.writeStart = f.idlePosition;
  if (f.writeBuffer.capacity() < kWriteChunk)
    f.writeBuffer.reserve(kWriteChunk);
}

// Moves the unread bytes to the front and reads more behind them; false when nothing more
// could be read. The buffer grows when one line fills it.
bool refill(OpenFile& f) {
  if (f.readHitEnd)
    return false;
  if (f.readAt > 0) {
    std::memmove(f.readBuffer.data(), f.readBuffer.data() + f.readAt, f.readLength - f.readAt);
    f.readStart += static_cast<off_t>(f.readAt);
    f.readLength -= f.readAt;
    f.readAt = 0;
  }
  if (f.readLength == f.readBuffer.size())
    f.readBuffer.resize(2 * f.readBuffer.size());
  const std::size_t want = f.readBuffer.size() - f.readLength;
  const std::size_t got = readSome(f, f.readBuffer.data() + f.readLength, want,
                                   f.readStart + static_cast<off_t>(f.readLength));
  f.readLength += got;
  if (got < want)
    f.readHitEnd = true;
  return got > 0;
}

// The offset where the record that ends just before `end` starts (0 for the first record).
off_t recordStartBefore(OpenFile& f, off_t end) {
  off_t at = end - 1; // the line end of that record, when it has one
  char chunk[4096];
  while (at > 0) {
    const off_t from = std::max<off_t>(0, at - static_cast<off_t>(sizeof chunk));
    const std::size_t size = static_cast<std::size_t>(at - from);
    if (readSome(f, chunk, size, from) != size)
      ioFailure(f, "READING", EIO);
    for (std::size_t k = size; k-- > 0;)
      if (chunk[k] == '\n')
        return from + static_cast<off_t>(k) + 1;
    at = from;
  }
  return 0;
}

// A file that was opened for reading only (no permission, a read-only disk) cannot take
// output: that is the deck's mistake, so it gets a message.
void requireWritable(Units& units, const OpenFile& f) {
  if (f.writeError == 0)
    return;
  const std::string why = f.writeError == kOpenedForReading ? "IT IS OPEN FOR READING ONLY"
                                                            : std::strerror(f.writeError);
  stopWithMessage(units, {" FILE \"" + f.path + "\" (UNIT " + unitText(f.unit) +
                          ") CANNOT BE WRITTEN: " + why});
}

// What the file on disk is: its identity for the input/output checks, and whether it can be
// truncated and addressed by offset.
void describeFile(OpenFile& f, const struct stat& info) {
  f.device = static_cast<std::uint64_t>(info.st_dev);
  f.inode = static_cast<std::uint64_t>(info.st_ino);
  f.regular = S_ISREG(info.st_mode);
  f.seekable = ::lseek(f.fd, 0, SEEK_CUR) != static_cast<off_t>(-1);
}

} // namespace

struct Units::OpenFile : FileState {};

Units::Units() = default;

Units::~Units() {
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    try {
      close(unit);
    } catch (const Stop&) {
      // The message is out; a destructor cannot carry the stop further.
    }
  }
}

void Units::open(int unit, const std::string& path, FileForm form, FileAccess access,
                 std::int32_t recordLength) {
  if (unit < 1 || unit > kMaxUnit)
    stopWithMessage(*this, {" CANNOT OPEN FILE \"" + path + "\" ON UNIT " + unitText(unit) +
                            ": UNIT NUMBERS RUN FROM 1 TO " + unitText(kMaxUnit)});
  if (access == FileAccess::Direct && recordLength <= 0)
    stopWithMessage(*this, {" CANNOT OPEN FILE \"" + path + "\" ON UNIT " + unitText(unit) +
                            ": A DIRECT-ACCESS FILE NEEDS A RECORD LENGTH ABOVE 0, NOT " +
                            std::to_string(recordLength)});
  close(unit);
  if (messageUnit_ == unit)
    messageUnit_ = kConsoleUnit;

  int writeError = 0;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // An input deck may be read-only; it is still good for reading.
    writeError = errno;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      errno = writeError;
  }
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) {
    const int error = errno;
    stopWithMessage(*this, {" CANNOT OPEN FILE \"" + path + "\" ON UNIT " + unitText(unit) + ": " +
                            std::strerror(error)});
  }
  auto f = std::make_unique<OpenFile>();
  f->path = path;
  f->form = form;
  f->access = access;
  f->recordLength = recordLength;
  f->fd = fd;
  f->unit = unit;
  f->writeError = writeError;
  f->failureNote = &ioFailure_;
  describeFile(*f, info);
  files_[unit] = std::move(f);
}

bool Units::openExisting(int unit, const std::string& path, FileForm form) {
  if (unit < 1 || unit > kMaxUnit)
    return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  close(unit);
  if (messageUnit_ == unit)
    messageUnit_ = kConsoleUnit;
  auto f = std::make_unique<OpenFile>();
  f->path = path;
  f->form = form;
  f->fd = fd;
  f->unit = unit;
  f->writeError = kOpenedForReading;
  f->failureNote = &ioFailure_;
  describeFile(*f, info);
  files_[unit] = std::move(f);
  return true;
}

void Units::openReplace(int unit, const std::string& path, FileForm form) {
  open(unit, path, form);
  OpenFile& f = *files_[unit];
  requireWritable(*this, f);
  noteWrite(f, "OUTPUT"); // a file the run reads is never cut
  if (f.regular && ::ftruncate(f.fd, 0) != 0)
    ioFailure(f, "OPENING", errno);
}

bool Units::isOpen(int unit) const {
  return unit >= 1 && unit <= kMaxUnit && files_[unit] != nullptr;
}

std::string Units::fileName(int unit) const {
  return isOpen(unit) ? files_[unit]->path : "";
}

FileForm Units::form(int unit) const {
  return isOpen(unit) ? files_[unit]->form : FileForm::Formatted;
}

FileAccess Units::access(int unit) const {
  return isOpen(unit) ? files_[unit]->access : FileAccess::Sequential;
}

// The open file behind `unit` for a transfer of the given form and access; anything else is
// an input error, since units and their use both come from the deck.
Units::OpenFile& Units::fileFor(int unit, FileForm form, FileAccess access, const char* use) {
  if (!isOpen(unit))
    stopWithMessage(*this, {" UNIT " + unitText(unit) + " IS NOT OPEN FOR " + use +
                            ": IT IS NOT IN THE NAME FILE"});
  OpenFile& f = *files_[unit];
  if (f.form != form || f.access != access) {
    const char* has = f.access == FileAccess::Direct  ? "DIRECT ACCESS"
                      : f.form == FileForm::Formatted ? "FORMATTED"
                                                      : "UNFORMATTED (BINARY)";
    stopWithMessage(*this, {" FILE \"" + f.path + "\" (UNIT " + unitText(unit) + ") IS OPENED " +
                            has + " AND CANNOT BE USED FOR " + use});
  }
  return f;
}

bool Units::readLine(int unit, std::string& line) {
  if (unit == kConsoleUnit) {
    std::fflush(stdout);
    if (!std::getline(std::cin, line)) {
      std::cin.clear();
      line.clear();
      return false;
    }
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    ++consoleLine_;
    return true;
  }
  OpenFile& f = fileFor(unit, FileForm::Formatted, FileAccess::Sequential, "READING TEXT");
  if (!f.wasRead)
    noteRead(f);
  startReading(f);
  std::size_t searched = f.readAt;
  for (;;) {
    const char* begin = f.readBuffer.data() + f.readAt;
    const char* from = f.readBuffer.data() + searched;
    const void* newline = std::memchr(from, '\n', f.readLength - searched);
    if (newline != nullptr) {
      const char* end = static_cast<const char*>(newline);
      const std::size_t length = static_cast<std::size_t>(end - begin);
      line.assign(begin, length > 0 && end[-1] == '\r' ? length - 1 : length);
      f.readAt += length + 1;
      break;
    }
    const std::size_t offsetInLine = f.readLength - f.readAt;
    if (!refill(f)) {
      if (f.readAt == f.readLength) {
        // End of file: the unit stays where it is, and the next read meets the end again.
        f.atEnd = true;
        line.clear();
        return false;
      }
      // A last line without a line end.
      const char* last = f.readBuffer.data() + f.readAt;
      std::size_t length = f.readLength - f.readAt;
      if (last[length - 1] == '\r')
        --length;
      line.assign(last, length);
      f.readAt = f.readLength;
      break;
    }
    searched = f.readAt + offsetInLine;
  }
  f.atEnd = false;
  ++f.line;
  return true;
}

void Units::backspace(int unit) {
  OpenFile& f = fileFor(unit, FileForm::Formatted, FileAccess::Sequential, "BACKSPACE");
  if (f.atEnd) {
    // After the end of the file the unit is behind the end; one step back is the end itself.
    f.atEnd = false;
    return;
  }
  const off_t at = f.position();
  if (at == 0)
    return;
  off_t start = -1;
  if (f.mode == OpenFile::Mode::Reading && f.readAt > 0) {
    // Usually the record just read is still in the buffer.
    for (std::size_t k = f.readAt - 1; k-- > 0;)
      if (f.readBuffer[k] == '\n') {
        start = f.readStart + static_cast<off_t>(k) + 1;
        break;
      }
    if (start < 0 && f.readStart == 0)
      start = 0;
    if (start >= 0) {
      f.readAt = static_cast<std::size_t>(start - f.readStart);
      if (f.line > 0)
        --f.line;
      return;
    }
  }
  goIdle(f);
  f.idlePosition = recordStartBefore(f, at);
  if (f.line > 0)
    --f.line;
}

std::int64_t Units::lineNumber(int unit) const {
  if (unit == kConsoleUnit)
    return consoleLine_;
  return isOpen(unit) ? files_[unit]->line : 0;
}

void Units::rewind(int unit) {
  if (!isOpen(unit))
    return;
  OpenFile& f = *files_[unit];
  goIdle(f);
  f.idlePosition = 0;
  f.line = 0;
  f.atEnd = false;
}

void Units::writeLine(int unit, std::string_view text) {
  if (unit == messageUnit_ || (stopMarked_ && unit == kConsoleUnit))
    noteMessageLine(unit, text);
  if (unit == kConsoleUnit) {
    if (consoleMuted_)
      return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return;
  }
  OpenFile& f = fileFor(unit, FileForm::Formatted, FileAccess::Sequential, "WRITING TEXT");
  requireWritable(*this, f);
  if (!f.wasWritten)
    noteWrite(f, "OUTPUT");
  startWriting(f);
  if (f.writeBuffer.size() + text.size() + 1 > kWriteChunk)
    flushWrites(f);
  if (text.size() + 1 > kWriteChunk) {
    writeAll(f, text.data(), text.size(), f.writeStart);
    f.writeStart += static_cast<off_t>(text.size());
    f.writeBuffer.push_back('\n');
    return;
  }
  f.writeBuffer.append(text);
  f.writeBuffer.push_back('\n');
}

void Units::writeBytes(int unit, const void* data, std::size_t size) {
  OpenFile& f = fileFor(unit, FileForm::Unformatted, FileAccess::Sequential, "BINARY WRITING");
  requireWritable(*this, f);
  if (!f.wasWritten)
    noteWrite(f, "OUTPUT");
  startWriting(f);
  const char* bytes = static_cast<const char*>(data);
  if (f.writeBuffer.size() + size > kWriteChunk)
    flushWrites(f);
  if (size > kWriteChunk) {
    writeAll(f, bytes, size, f.writeStart);
    f.writeStart += static_cast<off_t>(size);
    return;
  }
  f.writeBuffer.append(bytes, size);
}

bool Units::readBytes(int unit, void* data, std::size_t size) {
  OpenFile& f = fileFor(unit, FileForm::Unformatted, FileAccess::Sequential, "BINARY READING");
  if (!f.wasRead)
    noteRead(f);
  startReading(f);
  char* out = static_cast<char*>(data);
  const std::size_t buffered = std::min(size, f.readLength - f.readAt);
  std::memcpy(out, f.readBuffer.data() + f.readAt, buffered);
  f.readAt += buffered;
  std::size_t done = buffered;
  if (done == size)
    return true;
  if (size - done >= f.readBuffer.size()) {
    // A large array goes straight from the file to its place.
    f.readStart += static_cast<off_t>(f.readAt);
    f.readAt = f.readLength = 0;
    const std::size_t got = readSome(f, out + done, size - done, f.readStart);
    f.readStart += static_cast<off_t>(got);
    if (got < size - done)
      f.readHitEnd = true;
    return got == size - done;
  }
  while (done < size) {
    if (f.readAt == f.readLength && !refill(f))
      return false;
    const std::size_t n = std::min(size - done, f.readLength - f.readAt);
    std::memcpy(out + done, f.readBuffer.data() + f.readAt, n);
    f.readAt += n;
    done += n;
  }
  return true;
}

void Units::writeDirect(int unit, std::int64_t record, std::span<const std::uint8_t> data) {
  if (!isOpen(unit) || files_[unit]->access != FileAccess::Direct)
    fileFor(unit, form(unit), FileAccess::Direct, "DIRECT-ACCESS WRITING");
  OpenFile& f = *files_[unit];
  const auto length = static_cast<std::size_t>(f.recordLength);
  if (record < 1 || data.size() > length)
    stopWithMessage(*this, {" FILE \"" + f.path + "\" (UNIT " + unitText(unit) + "): RECORD " +
                            std::to_string(record) + " OF " + std::to_string(data.size()) +
                            " BYTES DOES NOT FIT A DIRECT-ACCESS FILE OF RECORD LENGTH " +
                            std::to_string(length)});
  const off_t at = static_cast<off_t>(record - 1) * static_cast<off_t>(length);
  if (f.mode != OpenFile::Mode::Writing || f.position() != at) {
    requireWritable(*this, f);
    goIdle(f);
    f.idlePosition = at;
    startWriting(f);
  }
  if (f.writeBuffer.size() + length > kWriteChunk)
    flushWrites(f);
  f.writeBuffer.append(reinterpret_cast<const char*>(data.data()), data.size());
  // The rest of a short record: blanks in a text file, zero bytes in a binary one.
  f.writeBuffer.append(length - data.size(), f.form == FileForm::Formatted ? ' ' : '\0');
}

bool Units::readDirect(int unit, std::int64_t record, std::span<std::uint8_t> data) {
  if (!isOpen(unit) || files_[unit]->access != FileAccess::Direct)
    fileFor(unit, form(unit), FileAccess::Direct, "DIRECT-ACCESS READING");
  OpenFile& f = *files_[unit];
  const auto length = static_cast<std::size_t>(f.recordLength);
  if (record < 1 || data.size() > length)
    return false;
  goIdle(f);
  const off_t at = static_cast<off_t>(record - 1) * static_cast<off_t>(length);
  const std::size_t got = readSome(f, reinterpret_cast<char*>(data.data()), data.size(), at);
  f.idlePosition = at + static_cast<off_t>(length);
  return got == data.size();
}

const Units::FileUse* Units::findUse(const std::vector<FileUse>& uses, const OpenFile& f) const {
  for (const FileUse& u : uses)
    if (u.device == f.device && u.inode == f.inode)
      return &u;
  return nullptr;
}

bool Units::canRewind(int unit) const {
  return isOpen(unit) && files_[unit]->seekable;
}

void Units::declareInput(int unit, std::string_view use) {
  if (!isOpen(unit))
    return;
  const OpenFile& f = *files_[unit];
  if (findUse(inputs_, f) == nullptr)
    inputs_.push_back({f.device, f.inode, unit, f.path, std::string(use)});
}

// The first read of a file makes it one of the run's inputs, which nothing may write after.
void Units::noteRead(OpenFile& f) {
  f.wasRead = true;
  if (f.access == FileAccess::Direct)
    return;
  if (findUse(inputs_, f) == nullptr)
    inputs_.push_back({f.device, f.inode, f.unit, f.path, "INPUT DATA"});
}

// Before the first record goes to a file (and before a plain file is cut to it): a file that
// the run reads is never written.
void Units::noteWrite(OpenFile& f, std::string_view use) {
  if (f.access == FileAccess::Direct)
    return;
  if (const FileUse* in = findUse(inputs_, f))
    stopWithMessage(*this, {" UNIT " + unitText(f.unit) + " CANNOT TAKE " + std::string(use) +
                                ": ITS FILE \"" + f.path + "\" IS READ AS " + in->use +
                                " ON UNIT " + unitText(in->unit),
                            " A FILE THAT THE RUN READS IS NEVER WRITTEN; NAME ANOTHER FILE FOR "
                            "THE OUTPUT"});
  f.wasWritten = true;
}

bool Units::outputState(int unit, bool& written, std::uint64_t& size) const {
  if (!isOpen(unit))
    return false;
  const OpenFile& f = *files_[unit];
  struct stat info {};
  if (::fstat(f.fd, &info) != 0)
    return false;
  written = f.wasWritten;
  size = static_cast<std::uint64_t>(info.st_size);
  if (f.mode == OpenFile::Mode::Writing)
    size = std::max(size, static_cast<std::uint64_t>(f.writeStart) + f.writeBuffer.size());
  return true;
}

void Units::claimOutput(int unit, std::string_view use) {
  if (isOpen(unit))
    noteWrite(*files_[unit], use); // a unit that is not open gets its message at the write
}

std::string Units::inputUseOfPath(const std::string& path) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return {}; // a file that does not exist yet is read by nobody
  for (const FileUse& u : inputs_)
    if (u.device == static_cast<std::uint64_t>(info.st_dev) &&
        u.inode == static_cast<std::uint64_t>(info.st_ino))
      return u.use + " ON UNIT " + unitText(u.unit);
  return {};
}

void Units::forgetUses() {
  inputs_.clear();
  for (auto& f : files_)
    if (f != nullptr)
      f->wasRead = f->wasWritten = false;
}

void Units::flushAll() {
  std::fflush(stdout);
  for (auto& f : files_)
    if (f != nullptr)
      flushWrites(*f);
}

void Units::flush(int unit) {
  if (unit == kConsoleUnit) {
    std::fflush(stdout);
    return;
  }
  if (isOpen(unit))
    flushWrites(*files_[unit]);
}

void Units::close(int unit) {
  if (!isOpen(unit))
    return;
  std::unique_ptr<OpenFile> f = std::move(files_[unit]);
  if (messageUnit_ == unit)
    messageUnit_ = kConsoleUnit;
  const int fd = f->fd;
  try {
    flushWrites(*f);
  } catch (const Stop&) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0)
    ioFailure(*f, "CLOSING", errno);
}

void Units::closeRange(int first, int last) {
  for (int unit = std::max(first, 1); unit <= std::min(last, kMaxUnit); ++unit)
    close(unit);
}

void Units::closeAll() {
  std::fflush(stdout);
  // Every unit is closed even when one of them fails; the first failure is passed on.
  bool failed = false;
  for (int unit = 1; unit <= kMaxUnit; ++unit) {
    try {
      close(unit);
    } catch (const Stop&) {
      failed = true;
    }
  }
  if (failed)
    stopRun(kExitError);
}

std::string Units::describe(int unit) const {
  if (unit <= kConsoleUnit)
    return consoleLine_ == 0 ? "KEYBOARD INPUT"
                             : "KEYBOARD INPUT, LINE " + std::to_string(consoleLine_);
  if (!isOpen(unit))
    return "UNIT " + unitText(unit) + " (NOT OPEN)";
  const OpenFile& f = *files_[unit];
  std::string text = "FILE " + f.path + " (UNIT " + unitText(unit) + ")";
  std::int64_t line = 0;
  if (f.form == FileForm::Formatted && f.access == FileAccess::Sequential) {
    text += ", LINE " + std::to_string(f.line);
    line = f.line;
  }
  places_[placeCount_++ % kPlaces] = {text, f.path, line};
  return text;
}

void Units::noteMessageLine(int unit, std::string_view text) {
  if (unit == messageUnit_)
    recentLines_[recentCount_++ % kRecentLines].assign(text);
  if (!stopMarked_)
    return;
  if (stopLines_.size() < kMessageLines)
    stopLines_.emplace_back(text);
  if (unit == kConsoleUnit)
    stopListing_.clear(); // a message the listing does not hold
}

void Units::setMessageUnit(int unit) {
  messageUnit_ = unit;
  messageFile_ = unit == kConsoleUnit ? std::string() : fileName(unit);
  recentCount_ = 0; // the last lines are those of the new message unit
}

void Units::beginStopMessage(std::size_t linesBefore) {
  if (stopMarked_ || stopFixed_)
    return;
  stopLines_.clear();
  const std::size_t back = std::min({linesBefore, recentCount_, kRecentLines});
  for (std::size_t n = back; n > 0; --n)
    stopLines_.push_back(recentLines_[(recentCount_ - n) % kRecentLines]);
  stopMarked_ = true;
  stopFixed_ = false;
  stopListing_ = messageUnit_ == kConsoleUnit ? std::string() : messageFile_;
}

void Units::setStopMessage(std::initializer_list<std::string_view> lines, int unit) {
  stopLines_.assign(lines.begin(), lines.end());
  stopMarked_ = false;
  stopFixed_ = true;
  stopListing_ = unit == kConsoleUnit ? std::string() : fileName(unit);
}

namespace {

// The text of a message line as one phrase: no leading or trailing blanks, runs of blanks
// (the padding of fixed fields) as one; text in double quotes (a field as it was read) is
// kept as it stands.
void appendPhrase(std::string& out, std::string_view line) {
  bool blank = !out.empty();
  bool quoted = false;
  for (const char c : line) {
    if (!quoted && (c == ' ' || c == '\t')) {
      blank = !out.empty();
      continue;
    }
    if (blank)
      out += ' ';
    blank = false;
    out += c;
    if (c == '"')
      quoted = !quoted;
  }
}

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

} // namespace

StopNote Units::stopNote() const {
  StopNote note;
  if (!ioFailure_.empty()) {
    // The file system's own message: the last thing that went wrong, and perhaps on the
    // listing itself.
    appendPhrase(note.message, ioFailure_);
    return note;
  }
  std::vector<std::string> lines;
  if (stopMarked_ || stopFixed_) {
    lines = stopLines_;
    note.listing = stopListing_;
  } else {
    // The last paragraph written to the message unit.
    const std::size_t count = std::min(recentCount_, kRecentLines);
    for (std::size_t back = 0; back < count; ++back) {
      const std::string& line = recentLines_[(recentCount_ - 1 - back) % kRecentLines];
      if (isBlankLine(line))
        break;
      lines.insert(lines.begin(), line);
    }
    note.listing = messageFile_;
  }
  // A line that ends with a place that describe() named is the place of the message.
  for (const std::string& line : lines) {
    if (isBlankLine(line))
      continue;
    const Place* place = nullptr;
    for (std::size_t n = 0; n < std::min(placeCount_, kPlaces); ++n) {
      const Place& p = places_[n];
      if (!p.text.empty() && std::string_view(line).ends_with(p.text))
        place = &p;
    }
    if (place != nullptr && note.file.empty()) {
      note.file = place->file;
      note.line = place->line;
      continue;
    }
    appendPhrase(note.message, line);
  }
  return note;
}

std::string stopLine(const StopNote& note) {
  std::string text = "keldran: error: " + (note.message.empty() ? "the run stopped" : note.message);
  std::string where = note.file;
  if (!where.empty() && note.line > 0)
    where += ", line " + std::to_string(note.line);
  if (!note.listing.empty())
    where += (where.empty() ? "see " : "; see ") + note.listing;
  if (!where.empty())
    text += " (" + where + ")";
  return text;
}

void stopWithMessage(Units& units, std::initializer_list<std::string_view> lines, int status) {
  int unit = units.messageUnit();
  if (unit != kConsoleUnit && (!units.isOpen(unit) || units.form(unit) != FileForm::Formatted ||
                               units.access(unit) != FileAccess::Sequential))
    unit = kConsoleUnit;
  units.setStopMessage(lines, unit);
  for (std::string_view line : lines)
    units.writeLine(unit, line);
  units.flush(unit);
  stopRun(status);
}

} // namespace keldran
