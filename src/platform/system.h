#pragma once

// The one door to the operating system. The logic reaches files, the clock, memory and the
// output only through a System, so that tests can put a wrapper in front of the real one and
// drive the failures that a real system rarely shows.

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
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

  // The file's size in bytes, or nullopt when it cannot be learnt.
  virtual std::optional<std::int64_t> ExamineFH() = 0;
};

// A file open for writing. Closed when destroyed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;

  // Writes all of `bytes`, however many calls the system needs. False when any of them could not
  // be written.
  virtual bool Write(std::string_view bytes) = 0;

  // Forces what was written onto the storage device. False when that fails.
  virtual bool Flush() = 0;
};

// A new file beside the one it is to replace. Removed when destroyed, unless RenameOver succeeded:
// whatever goes wrong before that, the file it was to replace stays as it was.
class TemporaryFile : public WritableFile {
 public:
  // Closes the file and atomically puts it in place of `path`. False when closing or the rename
  // fails; the temporary file is then still there and is removed on destruction. The directory
  // is not flushed: after a crash the path holds the old file or the new one, either whole.
  virtual bool RenameOver(const std::string& path) = 0;
};

// What Examine learns of a path, after following symbolic links.
struct FileStatus {
  std::string resolvedPath;  // for a regular file, the file that the path names, links followed
  bool regular = false;      // a plain file, not a device, pipe or directory
  unsigned permissions = 0;  // the permission bits (07777)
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

  // Opens an existing file for reading (the old-file mode). Null when it does not open.
  virtual std::unique_ptr<ReadableFile> Open(const std::string& path) = 0;

  // As Open, and holds an exclusive advisory lock on the file until it is closed, waiting for
  // other holders. When the file was replaced while this call waited, it opens and locks the
  // new file instead, so the lock is always on the file that the path names now.
  virtual std::unique_ptr<ReadableFile> OpenLocked(const std::string& path) = 0;

  // Opens a file for writing in place, creating it or emptying it (the new-file mode). Null when
  // it does not open.
  virtual std::unique_ptr<WritableFile> OpenNew(const std::string& path) = 0;

  // Creates an empty temporary file in the directory of `path`, with the given permission bits,
  // or, when none are given, those that a newly created file gets. Null when it cannot be made.
  virtual std::unique_ptr<TemporaryFile> CreateTemporary(const std::string& path,
                                                         std::optional<unsigned> permissions) = 0;

  // What the path names, or nullopt when it names no existing file.
  virtual std::optional<FileStatus> Examine(const std::string& path) = 0;

  // The path with its symbolic links followed as far as they lead, for a path that names no
  // existing file: a link to a file not yet made gives the path that the file will have.
  virtual std::string ResolveLinks(const std::string& path) = 0;

  // Whether the user running the program may write the existing file at `path`, by the system's
  // own permission check for that user.
  virtual bool MayWrite(const std::string& path) = 0;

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

  // Where the run's bulk memory comes from: keyword entries, the prototype and its expansion.
  // Throws std::bad_alloc when memory is exhausted.
  virtual std::pmr::memory_resource& Memory() = 0;
};

}  // namespace quillet::platform
