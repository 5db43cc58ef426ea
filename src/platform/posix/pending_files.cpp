#include "platform/posix/pending_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>

#include "platform/content_progress.h"
#include "platform/posix/path_location.h"
#include "platform/posix/system_extras.h"
#include "platform/replacement.h"

namespace quillet::platform {
namespace {

// How much of a new file is written before the disk is set to work on it.
constexpr std::int64_t writeBehind = 2 << 20;

bool clearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Bytes of the file open at `fd` from `offset` on: as many as one read gives, 0 at the end or on a
// failure.
std::size_t readAt(int fd, std::int64_t offset, std::span<char> buffer) {
  const ssize_t got = retryInterrupted([&] { return ::pread(fd, buffer.data(), buffer.size(), offset); });
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// The file that a replacement replaces, as it was found, and a descriptor open for reading it
// when the user may: to compare the new content with, and to copy its attributes from. The
// descriptor is retired to the run's locks, never simply closed, since closing it could end the
// run's own lock on the file (see RunLocks::retire).
class OldFile {
 public:
  // `status`: nullopt when the name holds nothing yet. RunLocks::expectRetire was told of `content`.
  OldFile(RunLocks& locks, const std::optional<struct stat>& status, FileDescriptor content)
      : locks_(locks), status_(status), owned_(std::move(content)), content_(owned_.get()) {}
  // An old file read through `content`, which another owns and which outlives this object.
  OldFile(RunLocks& locks, const struct stat& status, int content)
      : locks_(locks), status_(status), content_(content) {}
  // An old file read as the caller opened it, which this object keeps.
  OldFile(RunLocks& locks, const struct stat& status, OpenedOld opened)
      : locks_(locks), status_(status), keeper_(std::move(opened.keeper)), content_(opened.fd) {}
  OldFile(OldFile&& other) noexcept = default;
  OldFile& operator=(OldFile&&) = delete;
  ~OldFile() {
    if (owned_.valid()) locks_.retire(std::move(owned_), *status_);
  }

  bool exists() const { return status_.has_value(); }
  const struct stat& status() const { return *status_; }
  bool readable() const { return content_ >= 0; }
  int content() const { return content_; }

  // Gives the file open at `fd`, new in `directory` and made with the bits `asked`, the old file's
  // owner and group where the user may give them, its ACL and attributes, and its permission bits;
  // setuid and setgid only with the owner and group that they were for, and group bits no wider
  // than the old ACL gave the group when the ACL cannot be kept. Tells what became of the ACL, and
  // the file's status after in `given` (its identity only when `identityNeeded`); nullopt when the
  // bits cannot be set.
  std::optional<AccessAcl> giveAttributesTo(int fd, mode_t asked, OpenDirectory& directory, bool identityNeeded,
                                            struct stat& given) const {
    const struct stat& old = *status_;
    if (!bornStatus(fd, asked, directory.facts(), identityNeeded, given)) return std::nullopt;
    // Most files are the user's own, and a new one is born with the owner they have.
    if (given.st_uid != old.st_uid || given.st_gid != old.st_gid) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      if (::fstat(fd, &given) != 0) return std::nullopt;
    }
    const bool ownerKept = given.st_uid == old.st_uid && given.st_gid == old.st_gid;
    const KeptRights kept = readable()
                                ? copyExtendedAttributes(content_, fd, directory.get(), directory.facts().inheritedAcl)
                                : KeptRights{};
    mode_t mode = (old.st_mode & ~mode_t{S_IFMT | S_IRWXG}) | (old.st_mode & kept.groupBits);
    if (!ownerKept) mode &= ~mode_t{S_ISUID | S_ISGID};
    if ((given.st_mode & ~mode_t{S_IFMT}) != mode && ::fchmod(fd, mode) != 0) return std::nullopt;
    return kept.acl;
  }

 private:
  // The status of the new file open at `fd`, made with the bits `asked`, as far as giving it the
  // old file's attributes needs: what the directory's first new file told, when this one asked for
  // no bit more and its identity is not needed, since the same user under the same umask gets the
  // same there; else the file's own, which the directory then keeps. False when it cannot be had.
  static bool bornStatus(int fd, mode_t asked, DirectoryFacts& facts, bool identityNeeded, struct stat& status) {
    const std::optional<NewFileBirth>& born = facts.newFile;
    if (!identityNeeded && born && (asked & ~born->asked) == 0) {
      status = {};
      status.st_uid = born->owner;
      status.st_gid = born->group;
      status.st_mode = static_cast<mode_t>(S_IFREG | (asked & ~born->cleared));
      return true;
    }
    if (::fstat(fd, &status) != 0) return false;
    facts.newFile = NewFileBirth{.owner = status.st_uid,
                                 .group = status.st_gid,
                                 .asked = asked,
                                 .cleared = static_cast<mode_t>(asked & ~status.st_mode)};
    return true;
  }

  RunLocks& locks_;
  std::optional<struct stat> status_;
  FileDescriptor owned_;                  // the descriptor opened for this object, if it was
  std::unique_ptr<ReadableFile> keeper_;  // the caller's file, when it was kept
  int content_;                           // -1 when the old file is not to be read
};

// How the new file of a replacement is made.
struct NewFileMaking {
  TemporaryFile::Modes modes;
  Naming naming;
  const TemporaryHook* hook;  // the system's, which outlives the replacement
};

// The steps of a replacement by a rename in the file's directory: the new file is a TemporaryFile
// beside the old one (unnamed where the system has such files), renamed over it.
class RenamingSteps final : public ReplacementSteps {
 public:
  RenamingSteps(Location location, OldFile old, RunLocks& locks, NewFileMaking making)
      : locks_(locks),
        making_(making),
        directory_(std::move(location.directory)),
        name_(std::move(location.name)),
        old_(std::move(old)) {}

  bool OldReadable() const override { return old_.readable(); }
  std::optional<std::int64_t> OldSizeFound() const override { return old_.status().st_size; }
  std::optional<std::int64_t> OldSizeNow() const override {
    const auto now = statusOf(old_.content());
    return now ? std::optional<std::int64_t>(now->st_size) : std::nullopt;
  }
  std::size_t ReadOld(std::int64_t offset, std::span<char> buffer) override {
    return readAt(old_.content(), offset, buffer);
  }

  std::optional<OpenFailure> MakeNew() override {
    std::optional<TemporaryFile> made =
        TemporaryFile::create(directory_.get(), name_, making_.modes, making_.naming, *making_.hook);
    if (!made) return openFailureOf(errno, name_);
    temporary_.emplace(std::move(*made));
    return std::nullopt;
  }

  // The kernel's own check for making a file in the directory, which a read-only file system or
  // an immutable directory fails too.
  std::optional<OpenFailure> RehearseMaking() override {
    if (::faccessat(directory_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return openFailureOf(errno, name_);
    return std::nullopt;
  }

  bool WriteNew(std::string_view bytes) override {
    if (!writeAll(temporary_->fd(), bytes)) return false;
    written_ += static_cast<std::int64_t>(bytes.size());
    if (written_ - writtenBack_ >= writeBehind) startWriteBack();
    return true;
  }

  bool FlushNew() override { return flushToDisk(temporary_->fd()); }

  std::optional<AccessAcl> GiveOldAttributes() override {
    if (!old_.exists()) return AccessAcl::keptOrNone;
    // The new file's identity is needed only to pass the old one's lock on to it.
    const bool locked = locks_.lockOn(old_.status()).has_value();
    const mode_t asked = temporary_->hasOwnName() ? making_.modes.named : making_.modes.unnamed;
    return old_.giveAttributesTo(temporary_->fd(), asked, directory_, locked, given_.emplace());
  }

  bool LockNew() override {
    const auto lock = old_.exists() ? locks_.lockOn(old_.status()) : std::nullopt;
    return !lock || temporary_->lock(*lock);
  }

  bool NameHoldsOld() override { return namesAlone(directory_.get(), name_, old_.status()); }

  bool PutInPlace(Guard guard) override {
    return guard == Guard::nameHoldsOld ? temporary_->renameOverOnly(old_.status()) : temporary_->renameOver();
  }

  // A directory that the user may not read is open for lookups only, which cannot flush (EBADF):
  // then the whole file system that holds the new file is flushed, which costs more but is as
  // sure. The new file's descriptor then goes to the old file's lock holder, if any, so that the
  // run's exclusion lasts across the rename.
  bool FlushName() override {
    const bool flushed = flushToDisk(directory_.get()) || (errno == EBADF && flushFileSystem(temporary_->fd()));
    if (given_) locks_.passOn(old_.status(), temporary_->descriptor(), *given_);
    return flushed;
  }

 private:
  // Sets the disk to work on what was written since the last call while more is written, so that
  // the flush at commit waits for little, where it would otherwise write a large file whole. Only
  // a hint to the system, which the flush does not rely on.
  void startWriteBack() {
    platform::startWriteBack(temporary_->fd(), writtenBack_, written_ - writtenBack_);
    writtenBack_ = written_;
  }

  RunLocks& locks_;
  NewFileMaking making_;
  OpenDirectory directory_;
  std::string name_;
  std::optional<TemporaryFile> temporary_;  // in directory_, which outlives it
  OldFile old_;                             // retired before the new file closes, as a commit leaves them
  std::optional<struct stat> given_;        // the new file's status, once given the old one's attributes
  std::int64_t written_ = 0;
  std::int64_t writtenBack_ = 0;  // what the disk was set to work on
};

// The steps of writing an existing file that is not regular in place. The content waits in an
// unnamed spool file, so memory stays small however much there is; a rehearsal has none.
class InPlaceWriting final : public InPlaceSteps {
 public:
  InPlaceWriting(std::string path, FileDescriptor spool) : path_(std::move(path)), spool_(std::move(spool)) {}

  bool Spool(std::string_view bytes) override { return writeAll(spool_.get(), bytes); }

  // Opened only now, as the kernel resolves the path: a pipe's reader may come late. Without
  // O_TRUNC, which no device or pipe heeds: should the path name a regular file by now (a link
  // changed meanwhile), it is refused before any of it is cut, since writing a regular file in
  // place could leave it half written.
  // Non-blocking, so that a pipe without a reader fails at once (ENXIO) instead of holding up
  // the run, and with it the revision file's lock; once open, writing waits as usual.
  std::optional<OpenFailure> OpenTarget() override {
    file_ = FileDescriptor(
        retryInterrupted([&] { return ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!file_.valid()) {
      return errno == ENXIO ? OpenFailure{FileProblem::pipeWithoutReader} : openFailureOf(errno, path_);
    }
    const auto status = statusOf(file_.get());
    if (!status || S_ISREG(status->st_mode) || !clearNonBlocking(file_.get())) return OpenFailure{};
    return std::nullopt;
  }

  bool WriteSpoolIntoTarget() override { return copyInto(file_.get()) && flushToDisk(file_.get()) && file_.close(); }

  void CloseTarget() override { file_ = FileDescriptor(); }

 private:
  bool copyInto(int to) {
    std::int64_t offset = 0;
    return copySpool(
        [&](std::span<char> buffer) -> std::optional<std::size_t> {
          const ssize_t got =
              retryInterrupted([&] { return ::pread(spool_.get(), buffer.data(), buffer.size(), offset); });
          if (got < 0) return std::nullopt;
          offset += got;
          return static_cast<std::size_t>(got);
        },
        [&](std::string_view bytes) { return writeAll(to, bytes); });
  }

  std::string path_;
  FileDescriptor spool_;
  FileDescriptor file_;  // the file written, once OpenTarget opened it
};

// Whether the user may replace the existing regular file: the kernel's own check for writing it
// (which also refuses an immutable file and a read-only file system), and a write bit for
// someone, since a file that its owner made read-only for all is frozen, even for root. A file
// that this run locked exclusively passed both when it was opened for writing (see OpenLocked).
bool mayReplace(const Location& location, const RunLocks& locks) {
  if (locks.lockOn(*location.existing) == LockKind::exclusive) return true;
  return hasWriteBit(*location.existing) &&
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

// The old file that `location` found: read through the locked file's descriptor, or through the
// caller's when it opened that very file, or opened now.
OldFile oldFile(const Location& location, RunLocks& locks, const LockedTarget* locked, OpenedOld opened) {
  if (!location.existing) return OldFile(locks, std::nullopt, FileDescriptor());
  if (locked != nullptr) return OldFile(locks, *location.existing, locked->fd);
  if (opened.keeper && sameFile(opened.status, *location.existing)) {
    return OldFile(locks, *location.existing, std::move(opened));
  }
  return OldFile(locks, location.existing, openOldContent(location, locks));
}

// Whether the file that `location` found is the one that `locked` read and locked, and the only
// name of it: replacing a file of several names would part them, and the other names would hand
// out the old counters again.
bool isLockedFileAlone(const Location& location, const RunLocks& locks, const LockedTarget& locked) {
  return location.existing && S_ISREG(location.existing->st_mode) && location.existing->st_nlink == 1 &&
         locks.isHeldBy(locked.holder, *location.existing);
}

// A new file gets what the kernel gives any new file. An old file's bits are set at commit (see
// OldFile::giveAttributesTo); a temporary file that no other process can open is made with them
// already, so that they need no setting there, while one with a name is the user's alone until
// then.
TemporaryFile::Modes temporaryModes(const OldFile& old) {
  constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;
  constexpr mode_t anyNewFile = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  if (!old.exists()) return {.named = anyNewFile, .unnamed = anyNewFile};
  // mode_t is narrower than int on macOS, where the bits' sum is an int.
  return {.named = ownerOnly, .unnamed = static_cast<mode_t>(old.status().st_mode & (S_IRWXU | S_IRWXG | S_IRWXO))};
}

}  // namespace

std::unique_ptr<PendingFile> beginReplacement(const std::string& path, RunLocks& locks, OpenDirectories& directories,
                                              const ReplacementOptions& options, Replacing how,
                                              const LockedTarget* locked, OpenedOld opened, OpenFailure& why) {
  const auto refuse = [&](OpenFailure failure) {
    why = std::move(failure);
    return nullptr;
  };
  if (!isPossiblePath(path)) return refuse(openFailureOf(ENOENT, path));
  std::optional<Location> location = locate(path, directories);
  if (!location) return refuse(openFailureOf(errno, path));
  if (location->planted) return refuse({FileProblem::plantedFile});
  if (locked != nullptr && !isLockedFileAlone(*location, locks, *locked)) return refuse({});
  if (location->existing && !S_ISREG(location->existing->st_mode)) {
    FileDescriptor spool;
    if (how == Replacing::forReal && !(spool = createSpool()).valid()) return refuse({});
    return replacementInPlace<InPlaceWriting>({path, how, Guard::none, options.steps}, path, std::move(spool));
  }
  // A directory, named by a path that ends in "/", "." or "..".
  if (!location->directory.valid()) return refuse({FileProblem::notRegularFile});
  if (location->existing && !mayReplace(*location, locks)) return refuse({FileProblem::permissionDenied});
  OldFile old = oldFile(*location, locks, locked, std::move(opened));
  const NewFileMaking making{.modes = temporaryModes(old), .naming = options.naming, .hook = &options.atTemporary};
  const Guard guard = locked != nullptr ? Guard::nameHoldsOld : Guard::none;
  return replacementByRename<RenamingSteps>({path, how, guard, options.steps}, std::move(*location), std::move(old),
                                            locks, making);
}

}  // namespace quillet::platform
