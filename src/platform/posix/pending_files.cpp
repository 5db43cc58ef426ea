#include "platform/posix/pending_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/posix/path_location.h"
#include "platform/posix/system_extras.h"
#include "platform/posix/temporary_names.h"

namespace quillet::platform {
namespace {

constexpr std::size_t copySize = 64 * 1024;
// How much of a new file is written before the disk is set to work on it.
constexpr std::int64_t writeBehind = 2 << 20;
constexpr int nameAttempts = 100;

// Whether the file holds `bytes` from `offset` on, read in bounded pieces into `buffer`.
bool holdsAt(int fd, std::int64_t offset, std::string_view bytes, std::span<char> buffer) {
  while (!bytes.empty()) {
    const std::size_t want = std::min(bytes.size(), buffer.size());
    const ssize_t got = retryInterrupted([&] { return ::pread(fd, buffer.data(), want, offset); });
    if (got <= 0 || std::memcmp(buffer.data(), bytes.data(), static_cast<std::size_t>(got)) != 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(got));
    offset += got;
  }
  return true;
}

bool clearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Content that replaces a regular file, or creates one, by a rename in its directory.
class AtomicReplacement final : public PendingFile {
 public:
  // `exact`: the name must still hold the old file just before the rename, or nothing is renamed.
  AtomicReplacement(Location location, FileDescriptor oldContent, RunLocks& locks, bool exact)
      : locks_(locks),
        exact_(exact),
        directory_(std::move(location.directory)),
        name_(std::move(location.name)),
        old_(location.existing),
        oldContent_(std::move(oldContent)) {}
  AtomicReplacement(const AtomicReplacement&) = delete;
  AtomicReplacement& operator=(const AtomicReplacement&) = delete;
  ~AtomicReplacement() override {
    if (!temporaryName_.empty()) ::unlinkat(directory_.get(), temporaryName_.c_str(), 0);
    if (oldContent_.valid()) locks_.retire(std::move(oldContent_), *old_);
  }

  // Makes the file that the content goes to; false when none can be made.
  bool create(const ReplacementOptions& options) {
    // A new file gets what the kernel gives any new file; an old file's bits are set at commit.
    const mode_t mode = old_ ? 0600 : 0666;
    if (options.unnamedTemporaries) {
      temporary_ = openUnnamedFile(directory_.get(), mode);
      if (temporary_.valid()) return true;
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    const bool made = takeName([&](const std::string& name) {
      temporary_ = FileDescriptor(retryInterrupted([&] {
        return ::openat(directory_.get(), name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
      }));
      return temporary_.valid();
    });
    return made && lockTemporary();
  }

  bool HasOldContent() const override { return oldContent_.valid(); }

  bool Match(std::string_view bytes) override {
    if (!sameAsOld_) return false;
    sameAsOld_ = oldContinuesWith(bytes);
    matched_ += static_cast<std::int64_t>(bytes.size());
    return sameAsOld_;
  }

  bool MatchedWhole() override {
    if (!sameAsOld_ || writing_) return false;
    const auto now = statusOf(oldContent_.get());
    return now && now->st_size == matched_;
  }

  bool Write(std::string_view bytes) override {
    writing_ = true;
    if (failed_) return false;
    failed_ = !writeAll(temporary_.get(), bytes);
    written_ += static_cast<std::int64_t>(bytes.size());
    if (!failed_ && written_ - writtenBack_ >= writeBehind) startWriteBack();
    return !failed_;
  }

  bool InPlace() const override { return false; }

  CommitResult Commit() override {
    if (failed_) return CommitResult::notWritten;
    if (MatchedWhole()) return CommitResult::unchanged;
    if (!flushToDisk(temporary_.get()) || !keepAttributes()) return CommitResult::notWritten;
    // Locked before it can be seen under the path, so that a run that opens it waits for ours.
    if (old_ && !locked_ && locks_.isLocked(*old_)) {
      if (!locks_.lockLike(*old_, temporary_.get())) return CommitResult::notWritten;
      locked_ = true;
    }
    if (exact_ && !nameHoldsOld()) return CommitResult::notWritten;
    if (temporaryName_.empty() && !linkUnnamed()) return CommitResult::notWritten;
    if (::renameat(directory_.get(), temporaryName_.c_str(), directory_.get(), name_.c_str()) != 0) {
      return CommitResult::notWritten;
    }
    temporaryName_.clear();
    removal_.reset();
    const bool flushed = flushDirectory();
    if (old_) locks_.passOn(*old_, temporary_, temporaryStatus_);
    return flushed ? CommitResult::replaced : CommitResult::notWritten;
  }

 private:
  // Whether the old file goes on with `bytes`: content that outgrows the old file costs no
  // reading at all.
  bool oldContinuesWith(std::string_view bytes) {
    if (matched_ + static_cast<std::int64_t>(bytes.size()) > old_->st_size) return false;
    if (!compared_) compared_ = std::make_unique_for_overwrite<char[]>(copySize);
    return holdsAt(oldContent_.get(), matched_, bytes, {compared_.get(), copySize});
  }

  bool nameHoldsOld() const {
    struct stat named {};
    return ::fstatat(directory_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, *old_);
  }

  // Sets the disk to work on what was written since the last call while more is written, so that
  // the flush at commit waits for little: for a large file it took a third of the run. Only a
  // hint to the system, which the flush does not rely on.
  void startWriteBack() {
    platform::startWriteBack(temporary_.get(), writtenBack_, written_ - writtenBack_);
    writtenBack_ = written_;
  }

  // Gives the new file the name `name` by `make(name)`, which is false, with errno set, when the
  // name cannot be made. The name is registered for removal on a signal before it exists, and
  // signals wait meanwhile: a signal can then never come between the name and its registration,
  // nor find registered, as ours, a name that turned out to be another run's (EEXIST).
  template <typename Make>
  bool makeNamed(std::string name, Make make) {
    const SignalsHeld held;
    auto removal = std::make_unique<SignalRemoval>(directory_.get(), name);
    if (!make(name)) return false;
    temporaryName_ = std::move(name);
    removal_ = std::move(removal);
    return true;
  }

  // Gives the unnamed file a short name for the rename. The moment that it has one is as short
  // as two system calls; a signal's handler removes it even then (see makeNamed), and should
  // SIGKILL strike in it, the next run that replaces the file removes what it left.
  bool linkUnnamed() {
    return lockTemporary() && takeName([&](const std::string& name) {
      return nameUnnamedFile(temporary_.get(), directory_.get(), name);
    });
  }

  // Names the new file by `make(name)` (see makeNamed): with the name fixed for its file first,
  // so that what a killed run left under it is found and removed, and so that kills never pile
  // up files; with a name of chance when a live run holds that one.
  template <typename Make>
  bool takeName(Make make) {
    std::string name = linkNameFor(name_);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
      if (makeNamed(name, make)) return true;
      if (errno != EEXIST) return false;
      if (!removeAbandoned(name)) name = temporaryName();  // a live run's: step aside
    }
    return false;
  }

  // Locks the new file, once, so that another run can tell it, live, from one that a killed run
  // left (see removeAbandoned).
  bool lockTemporary() {
    if (!locked_) locked_ = lockFile(temporary_.get(), true, false);
    return locked_;
  }

  // Removes the file `name` when it is one that a killed run left: a regular file with no other
  // name that no one holds a lock on. False when it is not, or it cannot be told.
  bool removeAbandoned(const std::string& name) {
    const FileDescriptor left(retryInterrupted([&] {
      return ::openat(directory_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    const auto status = left.valid() ? statusOf(left.get()) : std::nullopt;
    if (!status || !S_ISREG(status->st_mode) || status->st_nlink != 1 || lockedByAnyone(left.get())) return false;
    return ::unlinkat(directory_.get(), name.c_str(), 0) == 0;
  }

  // The old file's owner and group where the user may give them, its ACL and attributes, and
  // its permission bits; setuid and setgid only with the owner and group that they were for.
  bool keepAttributes() {
    if (!old_) return true;
    if (::fchown(temporary_.get(), old_->st_uid, old_->st_gid) != 0) {
      ::fchown(temporary_.get(), static_cast<uid_t>(-1), old_->st_gid);
    }
    const auto now = statusOf(temporary_.get());
    if (!now) return false;
    temporaryStatus_ = *now;
    const bool ownerKept = now->st_uid == old_->st_uid && now->st_gid == old_->st_gid;
    if (oldContent_.valid()) copyExtendedAttributes(oldContent_.get(), temporary_.get());
    mode_t mode = old_->st_mode & 07777;
    if (!ownerKept) mode &= ~mode_t{S_ISUID | S_ISGID};
    return ::fchmod(temporary_.get(), mode) == 0;
  }

  // After the rename, so that the new name is on disk, not only the new content. A directory
  // that the user may not read is open for lookups only, which cannot flush (EBADF): then the
  // whole file system that holds the new file is flushed, which costs more but is as sure.
  bool flushDirectory() {
    return flushToDisk(directory_.get()) || (errno == EBADF && flushFileSystem(temporary_.get()));
  }

  RunLocks& locks_;
  bool exact_;
  FileDescriptor directory_;
  std::string name_;
  std::optional<struct stat> old_;  // the file replaced; nullopt when the name holds nothing yet
  FileDescriptor oldContent_;       // the old file open for reading, when the user may read it
  FileDescriptor temporary_;
  struct stat temporaryStatus_ {};  // the new file, when there is an old one
  bool locked_ = false;             // the new file holds a lock
  std::string temporaryName_;       // while the new file has a name of its own
  std::unique_ptr<SignalRemoval> removal_;
  std::int64_t written_ = 0;
  std::int64_t writtenBack_ = 0;  // what the disk was set to work on
  bool writing_ = false;          // Write was called: the comparing is over
  bool failed_ = false;
  std::int64_t matched_ = 0;              // the bytes given to Match
  bool sameAsOld_ = oldContent_.valid();  // they are what the old file begins with
  std::unique_ptr<char[]> compared_;      // the old file's bytes, read to compare
};

// Content for an existing file that is not regular, written into it in place at commit. Until
// then it waits in an unnamed spool file, so memory stays small however much there is, and a
// failure before commit leaves the file without any of it.
class InPlaceReplacement final : public PendingFile {
 public:
  InPlaceReplacement(std::string path, FileDescriptor spool) : path_(std::move(path)), spool_(std::move(spool)) {}

  // A device or a pipe is never read to be compared: reading may take from it what is not there
  // to stay.
  bool HasOldContent() const override { return false; }
  bool Match(std::string_view) override { return false; }
  bool MatchedWhole() override { return false; }

  bool Write(std::string_view bytes) override {
    failed_ = failed_ || !writeAll(spool_.get(), bytes);
    return !failed_;
  }

  bool InPlace() const override { return true; }

  CommitResult Commit() override {
    if (failed_) return CommitResult::notWritten;
    // Opened only now, as the kernel resolves the path: a pipe's reader may come late. Without
    // O_TRUNC, which no device or pipe heeds: should the path name a regular file by now (a link
    // changed meanwhile), it is refused before any of it is cut, since writing a regular file in
    // place could leave it half written.
    // Non-blocking, so that a pipe without a reader fails at once (ENXIO) instead of holding up
    // the run, and with it the revision file's lock; once open, writing waits as usual.
    FileDescriptor file(
        retryInterrupted([&] { return ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    const auto status = file.valid() ? statusOf(file.get()) : std::nullopt;
    if (!status || S_ISREG(status->st_mode) || !clearNonBlocking(file.get())) return CommitResult::notOpened;
    return copySpool(file.get()) && flushToDisk(file.get()) && file.close() ? CommitResult::replaced
                                                                      : CommitResult::notWritten;
  }

 private:
  bool copySpool(int to) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(copySize);
    for (off_t offset = 0;;) {
      const ssize_t got = retryInterrupted([&] { return ::pread(spool_.get(), buffer.get(), copySize, offset); });
      if (got < 0) return false;
      if (got == 0) return true;
      if (!writeAll(to, {buffer.get(), static_cast<std::size_t>(got)})) return false;
      offset += got;
    }
  }

  std::string path_;
  FileDescriptor spool_;
  bool failed_ = false;
};

// Whether the user may replace the existing regular file: the kernel's own check for writing it
// (which also refuses an immutable file and a read-only file system), and a write bit for
// someone, since a file that its owner made read-only for all is frozen, even for root.
bool mayReplace(const Location& location) {
  return (location.existing->st_mode & 0222) != 0 &&
         ::faccessat(location.directory.get(), location.name.c_str(), W_OK, AT_EACCESS) == 0;
}

// The old file open for reading, to compare and to copy attributes from; none when the user may
// not read it or the name no longer holds the file that was found.
FileDescriptor openOldContent(const Location& location, RunLocks& locks) {
  FileDescriptor fd(retryInterrupted([&] {
    return ::openat(location.directory.get(), location.name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  const auto status = fd.valid() ? statusOf(fd.get()) : std::nullopt;
  if (!status || !sameFile(*status, *location.existing)) {
    return FileDescriptor();
  }
  locks.expectRetire(*status);
  return fd;
}

// Whether the file that `location` found is one that `lockHolder` read and locked, and the only
// name of it: replacing a file of several names would part them, and the other names would hand
// out the old counters again.
bool isLockedFileAlone(const Location& location, const RunLocks& locks, const void* lockHolder) {
  return location.existing && S_ISREG(location.existing->st_mode) && location.existing->st_nlink == 1 &&
         locks.isHeldBy(lockHolder, *location.existing);
}

}  // namespace

std::unique_ptr<PendingFile> beginReplacement(const std::string& path, RunLocks& locks,
                                              const ReplacementOptions& options, const void* lockHolder) {
  if (!isPossiblePath(path)) return nullptr;
  std::optional<Location> location = locate(path);
  if (!location || location->planted) return nullptr;
  if (lockHolder != nullptr && !isLockedFileAlone(*location, locks, lockHolder)) return nullptr;
  if (location->existing && !S_ISREG(location->existing->st_mode)) {
    FileDescriptor spool = createSpool();
    if (!spool.valid()) return nullptr;
    return std::make_unique<InPlaceReplacement>(path, std::move(spool));
  }
  if (!location->directory.valid()) return nullptr;
  FileDescriptor oldContent;
  if (location->existing) {
    if (!mayReplace(*location)) return nullptr;
    oldContent = openOldContent(*location, locks);
  }
  auto replacement =
      std::make_unique<AtomicReplacement>(std::move(*location), std::move(oldContent), locks, lockHolder != nullptr);
  if (!replacement->create(options)) return nullptr;
  return replacement;
}

}  // namespace quillet::platform
