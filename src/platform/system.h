#pragma once

// The one door to the operating system. The logic reaches files, the clock, memory and the
// output only through a System, so that tests can put a wrapper in front of the real one and
// drive the failures that a real system rarely shows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/open_failure.h"

namespace quillet::platform {

// The local date and time as counts since 1 January 1978, 00:00 local time.
struct DateStamp {
  std::int32_t days = 0;       // days since the epoch
  std::int32_t minute = 0;     // minutes since midnight
  std::int32_t tick = 0;       // ticks since the start of the minute, 50 a second
  std::int32_t utcOffset = 0;  // minutes that this local time is ahead of UTC, below 0 west of it
};

inline constexpr std::int32_t ticksPerSecond = 50;

// Which file an open file is, whatever path led to it: its device and inode (on Windows, its
// volume's serial number and its file index).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file open for reading. Closed when destroyed; a lock taken with it ends then too.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // Which file this is, as the open learnt it, so that asking costs no system call; nullopt when
  // the system could not tell.
  virtual std::optional<FileIdentity> Identity() const = 0;

  // Whether this file and `other` are one file, by whatever paths they were opened. False when
  // either cannot tell.
  bool IsSameFile(const ReadableFile& other) const {
    const std::optional<FileIdentity> mine = Identity();
    return mine && mine == other.Identity();
  }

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

// How a replacement ended.
enum class ReplaceOutcome {
  replaced,    // the path names the new content, whole, in a new file
  unchanged,   // the old file held the new content already, byte for byte, and was left untouched
  notOpened,   // the file could not be opened for writing; it is as it was
  notWritten,  // writing, flushing or putting the new file in place failed; the old file is as it was
};

// What became of the old file's access ACL in a replacement that went through.
enum class AccessAcl {
  keptOrNone,  // the new file has it, or the old file had none (or none that the system tells)
  dropped,     // it could not be kept: the new file's group bits are no wider than the rights of the
               // ACL's entry for the owning group, so that no one gains a right (the bits held its mask)
};

// New content for the file at a path, which takes effect at Commit, whole or not at all: a crash,
// a signal or a failure at any moment leaves the old file or the new one, never a part of either,
// and no temporary file.
//
// The calling sequence, and what each step may report:
//
//   System::BeginReplacement(path)   null: the file may not be replaced (see there); nothing changed
//   HasOldContent()                  optional: whether there is an old file to compare with, a
//                                    regular file that the user may read
//   Match(piece) ...                 optional: compares the content, piece by piece, with the old
//                                    file, writing nothing; false from the first piece that differs,
//                                    and without an old file
//   MatchedWhole()                   optional: whether the pieces matched are the old file whole;
//                                    if so, Commit leaves it untouched, writes nothing and reports
//                                    unchanged
//   Write(piece) ...                 the content, from its start: the first Write ends the comparing.
//                                    False when it failed; the failure is remembered for Commit
//   Commit()                         once: replaced or unchanged, or notOpened / notWritten
//
// Destroyed without a Commit that reported replaced or unchanged, it leaves the old file as it was
// and no file of its own behind: nothing is ever committed by a destructor.
//
// A regular file (or a path that names nothing yet) is replaced by a new file in its directory,
// which takes its name in one step: the new file has the old one's owner and group (where the
// user may give them), permission bits, ACL and extended attributes, and a reported replacement
// survives a power cut. The old file's other hard links keep the old content. The order of the
// steps is platform/replacement.h's; each system's pending_files.h tells how it takes them. A
// symbolic link is followed as the kernel follows it for this user: the file it leads to is
// replaced (or made), and the link stays. An existing path that is not a regular file (a device,
// a pipe) is never read to be compared: its content is spooled aside and written into it in
// place at Commit, which reports notOpened when it does not open then.
class PendingFile {
 public:
  virtual ~PendingFile() = default;

  virtual bool HasOldContent() const = 0;
  virtual bool Match(std::string_view bytes) = 0;
  virtual bool MatchedWhole() = 0;
  virtual bool Write(std::string_view bytes) = 0;
  virtual ReplaceOutcome Commit() = 0;

  // Why the Commit that reported notOpened found no file to write.
  virtual OpenFailure WhyNotOpened() const = 0;

  // What became of the old file's ACL, once Commit reported replaced; a file replaced in place, or
  // by a system without ACLs, keeps what it has.
  virtual AccessAcl Acl() const { return AccessAcl::keptOrNone; }
};

// Whether a replacement writes the file or only rehearses it: a rehearsal makes every check that
// the real one makes and compares as it compares, writing nothing and making no file; its Commit
// reports what the real one would, but for a failure of the writing itself (a full disk), which
// only writing can tell.
enum class Replacing { forReal, rehearsal };

// A file that OpenLocked opened and locked, which begins its own replacement: the file replaced
// is the very file that was read and locked, or none. It knows the path that it was opened by.
class LockedFile : public ReadableFile {
 public:
  // As System::BeginReplacement for the path that OpenLocked was given. Null, with every file
  // untouched and `why` set, when it may not be replaced as BeginReplacement says, when the path
  // no longer leads to this file (same device and inode, in the directory where the path finds it
  // now), or when the file has other hard links, which would go on naming the old content.
  virtual std::unique_ptr<PendingFile> BeginReplacement(Replacing how, OpenFailure& why) const = 0;
};

// What RunProgram lets a program take: a program still running after `time`, or printing more
// than `output` bytes, is killed with every process that it started.
struct ProgramLimits {
  std::chrono::milliseconds time;
  std::size_t output;
};
// The limits of every program that the run starts.
inline constexpr ProgramLimits programLimits{.time = std::chrono::seconds(5), .output = 64 * 1024};

// How a program that RunProgram started came to its end.
enum class ProgramEnd {
  exited,       // by itself: its exit code tells how
  overran,      // killed at the time limit
  overflowed,   // killed at the output limit
  interrupted,  // killed for a signal that would have ended the run, whose handler then let it go on
};

// How a program that RunProgram started ended, and what it printed.
struct ProgramResult {
  ProgramEnd end = ProgramEnd::exited;
  int exitCode = 0;            // its exit status; -1 when it did not exit by itself (a signal)
  std::string standardOutput;  // what it wrote to its standard output, at most the output limit
};

// One program for RunPrograms: its words and the changes to its environment, as RunProgram takes
// them. The views must outlive the call.
struct ProgramCall {
  std::span<const std::string> arguments;
  std::span<const std::string> environment;
};

// How OpenLocked locks a file.
enum class LockMode {
  forWriting,  // exclusively when the user may write the file, shared otherwise
  shared,      // shared in any case: the run only reads the file
};

// Told once, when OpenLocked has waited about a second for another holder of the lock, with that
// holder's process id where the system tells it; OpenLocked then goes on waiting.
using LockWaitNotice = std::function<void(std::optional<std::int64_t> holderProcess)>;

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
  // as `mode` says, exclusively by a record lock on a descriptor open for writing, which network
  // file systems honour too. When the file was
  // replaced while this call waited, it opens and locks the new file instead, so the lock is
  // always on the file that the path names now. When this system later replaces the locked file,
  // the new file is locked before it is renamed over the path and that lock, too, lasts until the
  // returned file is closed: a run's exclusion covers its own rename. A lock that is free is taken
  // at once; a wait of about a second is told to `notice`, once. Null when the file does not open
  // or cannot be locked.
  virtual std::unique_ptr<LockedFile> OpenLocked(const std::string& path, LockMode mode,
                                                 const LockWaitNotice& notice) = 0;

  // Whether no file of any kind has this name: true only when the system answers that there is
  // none (no such name, or a directory on the way is missing). A symbolic link is looked at
  // itself, so one that leads nowhere is a name that exists; a name that cannot be looked at for
  // another reason (no permission to search a directory on the way) is taken to exist.
  virtual bool NamesNothing(const std::string& path) = 0;

  // Whether the two paths name one existing file, however they are spelled. False when either
  // names nothing.
  virtual bool SameFile(const std::string& first, const std::string& second) = 0;

  // Begins new content for the file at `path`, following symbolic links only as the kernel
  // follows them for this user (a link to a file not yet made included). Null, with the old file
  // untouched, when the file may not be replaced: the path cannot be resolved (a loop, a link
  // the kernel refuses to follow, a missing directory), the existing file is one that the user
  // may not write or has no write bit for anyone. The new file beside it is made at the first
  // Write, so that a file that stays as it is needs no directory that the user may
  // write; when none can be made, Commit reports notOpened. `how`: for real, or only rehearsed.
  virtual std::unique_ptr<PendingFile> BeginReplacement(const std::string& path, Replacing how) = 0;
  // As BeginReplacement, with `opened`, what Open gave for `path` earlier (null for nothing): a
  // system may read the old file through it, when the path still leads to that very file, in
  // place of opening the file again. The outcome is BeginReplacement's, whatever `opened` is.
  virtual std::unique_ptr<PendingFile> BeginReplacementOfOpened(const std::string& path, Replacing how,
                                                                std::unique_ptr<ReadableFile> opened) {
    opened.reset();
    return BeginReplacement(path, how);
  }

  // Runs the program named by `arguments[0]`, found on the PATH, and waits for it to end, within
  // programLimits: past one, it is killed and reaped with the processes that it started, and the
  // result tells which limit it met. No shell takes part: each argument reaches the program as
  // one word, whatever it holds. Its standard input reads as empty, its standard error is
  // discarded, and it starts with every signal at its default action. `environment` changes the
  // environment that it inherits: each "NAME=VALUE" replaces the variable of that name, or is
  // added, and each bare "NAME" is removed. A run that is ended meanwhile (by SIGINT, SIGTERM or
  // SIGHUP on POSIX; in any way on Windows) ends the program and those processes too.
  // Nullopt when it could not be started (not found, not executable, no process to be had).
  virtual std::optional<ProgramResult> RunProgram(std::span<const std::string> arguments,
                                                  std::span<const std::string> environment) = 0;
  // RunProgram for each of `calls`, started together, so that programs which each take a while
  // cost the longest of them rather than their sum (on Windows they run in turn). The results are
  // in the order of the calls. Each has the limits of one program, its time counted from the
  // start of all; a run that is ended meanwhile ends them all.
  virtual std::vector<std::optional<ProgramResult>> RunPrograms(std::span<const ProgramCall> calls) = 0;

  // Why the last Open, OpenLocked or BeginReplacement that gave null failed.
  virtual OpenFailure WhyNotOpened() const = 0;

  // The local date and time now, with the local time zone's offset from UTC at that moment
  // (its daylight saving time included).
  virtual platform::DateStamp DateStamp() = 0;

  // The value of the environment variable `name`, or nullopt when it is not set. The name is a
  // C string, as the names that a run asks for are literals: asking costs no copy of one.
  virtual std::optional<std::string> Environment(const char* name) = 0;

  // Opens a system library of at least the given version; false when it does not open.
  virtual bool OpenLibrary(std::string_view name, int version) = 0;

  // Writes the text to the program's output: its standard output or, when it has none, the
  // console opened at the first write. Returns the number of bytes written, 0 after a short or
  // failed write. Throws ConsoleUnavailable when there is neither.
  virtual std::size_t Write(std::string_view text) = 0;

  // True once some text given to Write could not be written whole (a full device, a closed pipe).
  virtual bool OutputLost() const = 0;
  // Writes the text to the program's standard error, for runs whose standard output carries only
  // values. Returns the number of bytes written, 0 after a short or failed write or when there is
  // no standard error.
  virtual std::size_t WriteError(std::string_view text) = 0;

  // Where the run's bulk memory comes from: keyword entries, the prototype and its expansion.
  // Throws std::bad_alloc when memory is exhausted.
  virtual std::pmr::memory_resource& Memory() = 0;
};

}  // namespace quillet::platform
