#pragma once

// The one door to the operating system. The logic reaches files, the clock, memory and the
// output only through a System, so that tests can put a wrapper in front of the real one and
// drive the failures that a real system rarely shows.

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillet::platform {

// The local date and time as counts since 1 January 1978, 00:00 local time.
struct DateStamp {
  std::int32_t days = 0;    // days since the epoch
  std::int32_t minute = 0;  // minutes since midnight
  std::int32_t tick = 0;    // ticks since the start of the minute, 50 a second
};

inline constexpr std::int32_t ticksPerSecond = 50;

// A file open for reading. Closed when destroyed; a lock taken with it ends then too.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // Reads up to `size` bytes into `buffer`. Returns the number read, 0 at the end of the file,
  // or nullopt when the system reports a read error.
  virtual std::optional<std::size_t> Read(char* buffer, std::size_t size) = 0;

  // The file's size in bytes as it was opened, or nullopt when it could not be learnt: a hint
  // for reading, since a file may grow or shrink while it is read.
  virtual std::optional<std::int64_t> ExamineFH() = 0;

  // Moves to `offset` bytes from the file's start, so that the next Read begins there. False when
  // the file has no places to move to (a terminal, a device that only streams); it then reads on
  // from where it was.
  virtual bool Seek(std::int64_t offset) = 0;
};

// A file open for writing. Closed when destroyed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;

  // Writes all of `bytes`, however many calls the system needs. False when any of them could not
  // be written.
  virtual bool Write(std::string_view bytes) = 0;
};

// How a pending file ended.
enum class CommitResult {
  replaced,    // the path now names the new content, whole
  unchanged,   // the old file already held the new content byte for byte and was left untouched
  notOpened,   // a file written in place could not be opened for writing; it is as it was
  notWritten,  // writing, flushing or the rename failed; the old file is as it was
};

// The new content of a file, written in pieces, that takes effect only at Commit. Destroyed
// without a successful Commit, it leaves the old file as it was and no file of its own behind.
//
// New content that may well be the old one can first be compared with it, piece by piece, with
// Match, which writes nothing: a file that stays the same then costs no writing at all. From the
// first piece that differs, the content is given again from its start with Write.
class PendingFile : public WritableFile {
 public:
  // True when there is an old file to compare with: an existing regular file that the user may
  // read.
  virtual bool HasOldContent() const = 0;

  // Compares `bytes`, the next piece of the new content, with the old file at the same place.
  // True while every piece compared so far is what the old file holds there; false from the
  // first one that is not, and without an old file. The first Write ends the comparing: the
  // content is then what Write gives, from its start.
  virtual bool Match(std::string_view bytes) = 0;

  // True when the pieces given to Match, all matching, are the whole of the old file, to its end.
  virtual bool MatchedWhole() = 0;

  // Makes the written content the file's. For a regular file (or a path that names nothing yet)
  // the content was written to an unnamed file beside it, which is flushed, given the old file's
  // owner, group, mode, ACL and extended attributes as far as the user may set them, and renamed
  // over the path; the directory is flushed after the rename, so a reported replacement survives
  // a power cut. For an existing file that is not regular (a device, a pipe) the content was
  // spooled aside and is copied into it in place now. When nothing was written and the pieces
  // given to Match were the old file whole, the old file is left as it is: unchanged. Call it
  // once.
  virtual CommitResult Commit() = 0;

  // True when the content goes into an existing file that is not regular, in place at Commit.
  virtual bool InPlace() const = 0;
};

// How a program that RunProgram started ended, and what it printed.
struct ProgramResult {
  int exitCode = 0;            // its exit status; -1 when it did not exit by itself (a signal)
  std::string standardOutput;  // all that it wrote to its standard output
};

// Thrown by Write when the program has no standard output and no console could be opened: the
// run ends at once.
class ConsoleUnavailable : public std::runtime_error {
 public:
  ConsoleUnavailable() : std::runtime_error("no console") {}
};

class System {
 public:
  virtual ~System() = default;

  // Opens an existing file for reading (the old-file mode), without waiting for a writer. Null
  // when it does not open; a pipe or a socket is refused, since it has no size to read to.
  // Every call that takes a path fails for one that holds a NUL byte, as for one that names
  // nothing: no file has such a name.
  virtual std::unique_ptr<ReadableFile> Open(const std::string& path) = 0;

  // As Open, and locks the file until the returned file is closed, waiting for other holders:
  // exclusively when the user may write the file (a record lock on a descriptor open for
  // writing, which network file systems honour too), shared otherwise. When the file was
  // replaced while this call waited, it opens and locks the new file instead, so the lock is
  // always on the file that the path names now. When this system later replaces the locked file,
  // the new file is locked before it is renamed over the path and that lock, too, lasts until the
  // returned file is closed: a run's exclusion covers its own rename. Null when the file does not
  // open or cannot be locked.
  virtual std::unique_ptr<ReadableFile> OpenLocked(const std::string& path) = 0;

  // Begins new content for the file at `path`, following symbolic links only as the kernel
  // follows them for this user (a link to a file not yet made included). Null, with the old file
  // untouched, when the file may not be replaced: the path cannot be resolved (a loop, a link
  // the kernel refuses to follow, a missing directory), the existing file is one that the user
  // may not write or has no write bit for anyone, or no new file can be made beside it.
  virtual std::unique_ptr<PendingFile> BeginReplacement(const std::string& path) = 0;

  // Runs the program named by `arguments[0]`, found on the PATH, and waits for it to end. No
  // shell takes part: each argument reaches the program as one word, whatever it holds. Its
  // standard input reads as empty, its standard error is discarded, and `environment` (each
  // "NAME=VALUE") is added to the environment it inherits, replacing a variable of that name.
  // Nullopt when it could not be started (not found, not executable, no process to be had).
  virtual std::optional<ProgramResult> RunProgram(std::span<const std::string> arguments,
                                                  std::span<const std::string> environment) = 0;
  // As BeginReplacement, for `locked`, which OpenLocked gave for `path`: the very file that was
  // read and locked is replaced, or none. Null, with every file untouched, when the path no longer
  // leads to that file (same device and inode, in the directory where the path finds it now), or
  // when the file has other hard links, which would go on naming the old content.
  virtual std::unique_ptr<PendingFile> BeginReplacementOfLocked(const ReadableFile& locked,
                                                                const std::string& path) = 0;

  // The local date and time now.
  virtual platform::DateStamp DateStamp() = 0;

  // The value of the environment variable `name`, or nullopt when it is not set.
  virtual std::optional<std::string> Environment(const std::string& name) = 0;

  // Opens a system library of at least the given version; false when it does not open.
  virtual bool OpenLibrary(std::string_view name, int version) = 0;

  // Writes the text to the program's output: its standard output or, when it has none, the
  // console opened at the first write. Returns the number of bytes written, 0 after a short or
  // failed write. Throws ConsoleUnavailable when there is neither.
  virtual std::size_t Write(std::string_view text) = 0;

  // True once some text given to Write could not be written whole (a full device, a closed pipe).
  virtual bool OutputLost() const = 0;

  // Where the run's bulk memory comes from: keyword entries, the prototype and its expansion.
  // Throws std::bad_alloc when memory is exhausted.
  virtual std::pmr::memory_resource& Memory() = 0;
};

}  // namespace quillet::platform
