// The unit table of open files: unit number -> one open file with its form and access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace keldran {

enum class FileForm { Formatted, Unformatted };
enum class FileAccess { Sequential, Direct };

// Unit 0 is the console: writing to it prints a line on standard output, reading from it
// reads a line of standard input. Units 1..99 are files opened by number.
inline constexpr int kConsoleUnit = 0;
inline constexpr int kMaxUnit = 99;

// What an error stop said, for the line on standard error and the run description: the
// message's lines in one, and the input file and line it names.
struct StopNote {
  std::string message;   // empty when nothing was said
  std::string file;      // the input file the message names; empty when it names none
  std::int64_t line = 0; // the line of that file, 0 when the message names none
  std::string listing;   // the file the message was written to; empty for the console
};

// The line an error stop adds on standard error:
// "keldran: error: <message> (<file>, line <n>; see <listing>)", the parts in parentheses
// only as far as the note has them.
std::string stopLine(const StopNote& note);

class Units {
public:
  Units();
  ~Units();
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  // Opens `path` on `unit` (a unit already open is closed first). A missing file is
  // created empty. A file that cannot be opened (a directory, no permission, a bad unit
  // number) writes a message naming the file and the unit and stops with status 1.
  void open(int unit, const std::string& path, FileForm form = FileForm::Formatted,
            FileAccess access = FileAccess::Sequential, std::int32_t recordLength = 0);

  // Opens an existing file for reading ("status old"); false when it does not exist or
  // cannot be read, and nothing is opened.
  bool openExisting(int unit, const std::string& path, FileForm form = FileForm::Formatted);

  // Opens `path` for writing, emptying it ("created or rewritten").
  void openReplace(int unit, const std::string& path, FileForm form = FileForm::Formatted);

  bool isOpen(int unit) const;
  // The name the file was opened under; empty when the unit is not open.
  std::string fileName(int unit) const;
  FileForm form(int unit) const;
  FileAccess access(int unit) const;

  // Formatted sequential input. Reads the next line without its line end (LF or CRLF);
  // false at end of file (the unit stays open, and a further call is false again).
  bool readLine(int unit, std::string& line);
  // Steps back one record, so that the next readLine returns the same line again.
  void backspace(int unit);
  // Number of the last line read on the unit (1-based, 0 before the first read): for
  // messages that name the line of a file.
  std::int64_t lineNumber(int unit) const;
  // False for a pipe or FIFO, which cannot go back to its start.
  bool canRewind(int unit) const;
  void rewind(int unit);

  // Formatted output: writes one record (the text and a line end). Unit 0 is the console.
  void writeLine(int unit, std::string_view text);

  // Unformatted sequential files: raw bytes, the record framing is the caller's
  // (util/binary). readBytes is false at end of file or when fewer bytes remain.
  void writeBytes(int unit, const void* data, std::size_t size);
  bool readBytes(int unit, void* data, std::size_t size);

  // Direct-access files: fixed-length records without markers, numbered from 1.
  void writeDirect(int unit, std::int64_t record, std::span<const std::uint8_t> data);
  bool readDirect(int unit, std::int64_t record, std::span<std::uint8_t> data);

  // A file that the run reads is never truncated or written.
  // The name file declares the files that are inputs by their type (`use`, such as
  // "THE OC FILE"); a writer may name what it is about to write before its first record
  // (`use`, such as "THE HEAD SAVE"), which stops at once when the unit holds an input.
  // Direct-access files are exempt: reading back what they hold is what they are for.
  void declareInput(int unit, std::string_view use);
  void claimOutput(int unit, std::string_view use);
  // For a file written outside the unit table (by path): how the run reads the file at
  // `path`, such as "THE OC FILE ON UNIT 22", or empty when it does not read it.
  std::string inputUseOfPath(const std::string& path) const;
  // Forgets which files were read and written: a new run of a batch may read what the run
  // before it wrote.
  void forgetUses();

  // What the run did to the file of an open unit, for the run description: whether it wrote
  // to it, and the size the file has once the pending records are out. False (nothing set)
  // when the unit is not open.
  bool outputState(int unit, bool& written, std::uint64_t& size) const;

  void flush(int unit);
  // Writes out every unit's pending records (the step's records made whole on disk).
  void flushAll();
  void close(int unit);
  // Closes every open unit in first..last.
  void closeRange(int first, int last);
  void closeAll();

  // Where error messages go: the listing file once it is open, the console before.
  int messageUnit() const { return messageUnit_; }
  void setMessageUnit(int unit);

  // A short description of where input came from, for messages: the file name, the unit
  // and the last line read, such as "FILE bas.dat (UNIT 1), LINE 12". The last few places
  // described are kept: a message line that ends with one names the place of the message.
  std::string describe(int unit) const;

  // The message of an error stop. The lines written to the message unit from
  // beginStopMessage() on, and the last `linesBefore` ones written before the call, are the
  // message; a message already begun is kept, so a stop helper may say how many lines its
  // callers write while a caller of a longer message begins it itself. A stop without that
  // call is taken to have said the lines after the last blank line written there (a message
  // that starts on a new paragraph, as most do). setStopMessage gives the lines outright.
  void beginStopMessage(std::size_t linesBefore = 0);
  // `unit` is where the lines are written (0 the console).
  void setStopMessage(std::initializer_list<std::string_view> lines, int unit);
  StopNote stopNote() const;

  // While muted, nothing is written to the console (the solvers' iteration lines of a quiet
  // run); every other unit and standard error are written as ever.
  void muteConsole(bool muted) { consoleMuted_ = muted; }

private:
  struct OpenFile;
  OpenFile& fileFor(int unit, FileForm form, FileAccess access, const char* use);
  void noteRead(OpenFile& f);
  void noteWrite(OpenFile& f, std::string_view use);
  // One file on disk and what the run did with it, kept when its unit is closed (an
  // OPEN/CLOSE array file is read on a unit that is closed again at once).
  struct FileUse {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int unit = 0;
    std::string path;
    std::string use;
  };
  const FileUse* findUse(const std::vector<FileUse>& uses, const OpenFile& f) const;
  std::vector<FileUse> inputs_; // files the run reads or the name file declares as input
  std::unique_ptr<OpenFile> files_[kMaxUnit + 1];
  int messageUnit_ = kConsoleUnit;
  std::int64_t consoleLine_ = 0; // lines read from the keyboard, for messages
  bool consoleMuted_ = false;

  // The lines of the current stop message, and the last lines written to the message unit
  // for a stop that did not mark its message.
  void noteMessageLine(int unit, std::string_view text);
  static constexpr std::size_t kRecentLines = 8;   // longer than any message paragraph
  static constexpr std::size_t kMessageLines = 24; // a message is cut after this many lines
  std::array<std::string, kRecentLines> recentLines_;
  std::size_t recentCount_ = 0;
  std::string messageFile_; // the file messages went to last; empty for the console
  std::vector<std::string> stopLines_;
  bool stopMarked_ = false; // lines written to the message unit are added to the message
  bool stopFixed_ = false;  // the message was given outright
  std::string stopListing_; // where the marked message went; empty for the console
  // The places describe() named last, newest last.
  struct Place {
    std::string text; // as describe() wrote it
    std::string file;
    std::int64_t line = 0;
  };
  static constexpr std::size_t kPlaces = 4;
  mutable std::array<Place, kPlaces> places_;
  mutable std::size_t placeCount_ = 0;
  std::string ioFailure_; // the message of a failed transfer, which ends the run
};

// Writes each line to the message unit (the listing file, or the console before it is
// open) and stops with `status`.
[[noreturn]] void stopWithMessage(Units& units, std::initializer_list<std::string_view> lines,
                                  int status = 1);

} // namespace keldran
