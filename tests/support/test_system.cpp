/*
 * Puts a real native system behind wrappers that strike chosen faults and record what the program
 * did. Files and pending files are wrapped as they are handed out, while the steps inside a
 * replacement are wrapped through hooks placed in the native options. A wrapper asks its Faults
 * first and otherwise forwards to the real object. faultsFor chooses those Faults by path when the
 * wrapper is made, and the wrapper keeps a reference, so the TestSystem must outlive what it hands
 * out, and a flag changed later still takes effect.
 */
#include "support/test_system.h"

#include <new>

#include "platform/clock.h"
#include "platform/replacement.h"
#include "support/lock_waiters.h"
#ifdef _WIN32
#include "platform/windows/child_process.h"
#else
#include "platform/posix/child_process.h"
#endif

namespace quillet::testing {
namespace {

// Base is both the interface offered and the type wrapped, so readable and locked files share one
// set of read and seek faults.
template <typename Base>
class FaultyFile : public Base {
 public:
  FaultyFile(std::unique_ptr<Base> real, const Faults& faults) : real_(std::move(real)), faults_(faults) {}

  // Shortens the request so that it stops exactly at a fault. With readFailsAfter 10 and a buffer
  // of 4096, the first call asks for 10 bytes; once those are read, the next has size 0 and
  // returns nullopt. With readEndsAfter 10 it returns 0 instead, as at the end of a file. When
  // both lie at the same place, the failure wins.
  std::optional<std::size_t> Read(char* buffer, std::size_t size) override {
    const auto limit = [&](const std::optional<std::size_t>& after) {
      // The comparison keeps the unsigned subtraction from wrapping: after a Seek to 12 with a
      // limit of 10, nothing is left to read, rather than a huge count.
      if (after) size = std::min(size, *after > read_ ? *after - read_ : 0);
    };
    limit(faults_.readFailsAfter);
    limit(faults_.readEndsAfter);
    if (size == 0 && faults_.readFailsAfter && read_ >= *faults_.readFailsAfter) return std::nullopt;
    if (size == 0) return 0;
    const auto got = real_->Read(buffer, size);
    // Counts what the real file gave, which may be less than was asked for.
    if (got) read_ += *got;
    return got;
  }

  std::optional<platform::FileIdentity> Identity() const override { return real_->Identity(); }
  std::optional<std::int64_t> ExamineFH() override { return real_->ExamineFH(); }

  // The faults strike at places in the file, so a file read again meets them again.
  bool Seek(std::int64_t offset) override {
    // A failed seek leaves read_ as it was.
    if (faults_.seekFails || !real_->Seek(offset)) return false;
    read_ = static_cast<std::size_t>(offset);
    return true;
  }

 protected:
  const Base& real() const { return *real_; }

 private:
  std::unique_ptr<Base> real_;
  const Faults& faults_;
  // The position in the file, not the total read: Seek sets it.
  std::size_t read_ = 0;
};

using FaultyReadableFile = FaultyFile<platform::ReadableFile>;

// A locked file whose replacements the test system's faults strike, as they strike its others.
class FaultyLockedFile final : public FaultyFile<platform::LockedFile> {
 public:
  using Begun = std::function<std::unique_ptr<platform::PendingFile>(
      const platform::LockedFile& real, platform::Replacing how, platform::OpenFailure& why)>;
  FaultyLockedFile(std::unique_ptr<platform::LockedFile> real, const Faults& faults, Begun begin)
      : FaultyFile(std::move(real), faults), begin_(std::move(begin)) {}

  std::unique_ptr<platform::PendingFile> BeginReplacement(platform::Replacing how,
                                                          platform::OpenFailure& why) const override {
    // begin_ gets the real locked file, not this wrapper, and wraps the replacement that comes
    // back; it also fills in `why`.
    return begin_(real(), how, why);
  }

 private:
  Begun begin_;
};

// A real system's steps of a replacement by a rename, with the faults of a flush and of the
// rename struck at the real steps: what the steps before did is left for the real file to undo.
class FaultyRenamingSteps final : public platform::ReplacementSteps {
 public:
  FaultyRenamingSteps(platform::ReplacementSteps& real, const Faults& faults, std::function<void()> atRename)
      : real_(real), faults_(faults), atRename_(std::move(atRename)) {}

  bool OldReadable() const override { return real_.OldReadable(); }
  std::optional<std::int64_t> OldSizeFound() const override { return real_.OldSizeFound(); }
  std::optional<std::int64_t> OldSizeNow() const override { return real_.OldSizeNow(); }
  std::size_t ReadOld(std::int64_t offset, std::span<char> buffer) override { return real_.ReadOld(offset, buffer); }
  std::optional<platform::OpenFailure> MakeNew() override { return real_.MakeNew(); }
  std::optional<platform::OpenFailure> RehearseMaking() override { return real_.RehearseMaking(); }
  bool WriteNew(std::string_view bytes) override { return real_.WriteNew(bytes); }
  // The fault comes first, so a flush that is to fail never reaches the real file.
  bool FlushNew() override { return !faults_.flushFails && real_.FlushNew(); }
  std::optional<platform::AccessAcl> GiveOldAttributes() override { return real_.GiveOldAttributes(); }
  bool LockNew() override { return real_.LockNew(); }
  bool NameHoldsOld() override { return real_.NameHoldsOld(); }
  bool PutInPlace(platform::Guard guard) override {
    // The hook runs before the fault is looked at, so a test can act just before the rename even
    // when that rename is to fail.
    if (atRename_) atRename_();
    return !faults_.renameFails && real_.PutInPlace(guard);
  }
  bool FlushName() override { return real_.FlushName(); }

 private:
  platform::ReplacementSteps& real_;
  const Faults& faults_;
  std::function<void()> atRename_;
};

// A real system's steps of writing a file in place, with the fault of a file that does not open.
class FaultyInPlaceSteps final : public platform::InPlaceSteps {
 public:
  FaultyInPlaceSteps(platform::InPlaceSteps& real, const Faults& faults) : real_(real), faults_(faults) {}

  bool Spool(std::string_view bytes) override { return real_.Spool(bytes); }
  std::optional<platform::OpenFailure> OpenTarget() override {
    // A value means failure and nullopt success, so even a default OpenFailure refuses the target,
    // and the real steps never open it.
    if (faults_.openNewFails) return platform::OpenFailure{};
    return real_.OpenTarget();
  }
  bool WriteSpoolIntoTarget() override { return real_.WriteSpoolIntoTarget(); }
  void CloseTarget() override { real_.CloseTarget(); }

 private:
  platform::InPlaceSteps& real_;
  const Faults& faults_;
};

// Remembers a failed write until the commit. After one, by fault or for real, later writes fail
// without reaching the real file, and Commit returns notWritten, so content with a gap in it is
// never put in place.
class FaultyPendingFile final : public platform::PendingFile {
 public:
  FaultyPendingFile(std::unique_ptr<platform::PendingFile> real, const Faults& faults, std::function<void()> atCommit,
                    std::vector<std::size_t>& writeSizes, platform::Replacing how)
      : real_(std::move(real)),
        faults_(faults),
        atCommit_(std::move(atCommit)),
        writeSizes_(writeSizes),
        writing_(how == platform::Replacing::forReal) {}

  bool HasOldContent() const override { return real_->HasOldContent(); }
  bool Match(std::string_view bytes) override { return real_->Match(bytes); }
  bool MatchedWhole() override { return real_->MatchedWhole(); }
  bool Write(std::string_view bytes) override {
    // Recorded before the outcome is known, so failed writes and those of a rehearsal are listed
    // too.
    writeSizes_.push_back(bytes.size());
    // writeFails strikes only a replacement made for real; a rehearsal still fails when the real
    // Write does.
    failed_ = failed_ || (writing_ && faults_.writeFails) || !real_->Write(bytes);
    return !failed_;
  }
  platform::OpenFailure WhyNotOpened() const override { return real_->WhyNotOpened(); }
  platform::AccessAcl Acl() const override { return real_->Acl(); }

  platform::ReplaceOutcome Commit() override {
    if (failed_) return platform::ReplaceOutcome::notWritten;
    // Reached only when no write has failed, and just before the real commit, so a test can change
    // the file at that moment.
    if (atCommit_) atCommit_();
    return real_->Commit();
  }

 private:
  std::unique_ptr<platform::PendingFile> real_;
  const Faults& faults_;
  std::function<void()> atCommit_;
  std::vector<std::size_t>& writeSizes_;
  bool writing_;         // not a rehearsal
  bool failed_ = false;  // a Write failed: the content is not whole
};

}  // namespace

// With allocationsLeft at 2, two calls succeed and the third throws, as does each one after it
// while the limit stays 0. Without a value there is no limit. Refused calls are not added to
// `allocations`.
void* ExhaustibleMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (allocationsLeft) {
    if (*allocationsLeft == 0) throw std::bad_alloc();
    --*allocationsLeft;
  }
  ++allocations;
  return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

// Must use the resource that do_allocate used. Freeing memory does not raise allocationsLeft
// again.
void ExhaustibleMemory::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
  std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

// The same stamp at each call, so output that carries it can be compared with a fixed text.
platform::DateStamp fixedDateStamp() {
  return platform::toDateStamp({.sec = 3, .min = 7, .hour = 9, .mday = 5, .month = 3, .year = 2024}, 0);
}

// `real` lives in a base, RealSystem, so that it exists before ForwardingSystem is given it. The
// hooks get *this while it is still being built, which works because they only keep the reference
// and look at its members when a replacement is made.
TestSystem::TestSystem(platform::NativeOptions options)
    : RealSystem{platform::NativeSystem(withFaultySteps(*this, toldOfLockWaiters(std::move(options))))},
      ForwardingSystem(real) {}

// Looks only in the test's own map, so the tester's variables do not reach the program under test.
std::optional<std::string> TestSystem::Environment(const char* name) {
  const auto found = environment.find(name);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

platform::NativeOptions TestSystem::withFaultySteps(TestSystem& system, platform::NativeOptions options) {
  options.steps.byRename = [&system](const std::string& path, platform::ReplacementSteps& real) {
    std::function<void()> atRename;
    // Wrapped only when a hook is set as the steps are made, since FaultyRenamingSteps takes an
    // empty function to mean none.
    if (system.atRename) atRename = [&system, path] { system.atRename(path); };
    return std::make_unique<FaultyRenamingSteps>(real, system.faultsFor(path), std::move(atRename));
  };
  options.steps.inPlace = [&system](const std::string& path, platform::InPlaceSteps& real) {
    return std::make_unique<FaultyInPlaceSteps>(real, system.faultsFor(path));
  };
  return options;
}

// Paths are compared as text: with onlyFor set to a.txt, the path ./a.txt gets no faults. An empty
// onlyFor means every path.
const Faults& TestSystem::faultsFor(const std::string& path) const {
  return faults.onlyFor.empty() || faults.onlyFor == path ? faults : none_;
}

std::unique_ptr<platform::ReadableFile> TestSystem::wrap(const std::string& path,
                                                         std::unique_ptr<platform::ReadableFile> file) {
  // A null result passes through unwrapped, and WhyNotOpened then gives the real system's reason.
  if (!file) return nullptr;
  return std::make_unique<FaultyReadableFile>(std::move(file), faultsFor(path));
}

std::unique_ptr<platform::ReadableFile> TestSystem::Open(const std::string& path) {
  // Forgets an earlier refusal by fault, or WhyNotOpened would blame it for this opening.
  refusedByFault_ = false;
  return wrap(path, real.Open(path));
}

std::unique_ptr<platform::LockedFile> TestSystem::OpenLocked(const std::string& path, platform::LockMode mode,
                                                             const platform::LockWaitNotice& notice) {
  refusedByFault_ = false;
  auto locked = real.OpenLocked(path, mode, notice);
  if (!locked) return nullptr;
  return std::make_unique<FaultyLockedFile>(
      std::move(locked), faultsFor(path),
      [this, path](const platform::LockedFile& file, platform::Replacing how, platform::OpenFailure& why) {
        // Looked up when the replacement begins, not when the lock was taken, so a test may set
        // the fault in between. The reason goes out through `why`, and refusedByFault_ stays
        // untouched.
        if (faultsFor(path).mayNotWrite) {
          why = {platform::FileProblem::permissionDenied};
          // Spelled out because both returns must have one type for the lambda's to be deduced; a
          // plain nullptr would not compile.
          return std::unique_ptr<platform::PendingFile>();
        }
        return wrap(path, file.BeginReplacement(how, why), how);
      });
}

std::unique_ptr<platform::PendingFile> TestSystem::wrap(const std::string& path,
                                                        std::unique_ptr<platform::PendingFile> file,
                                                        platform::Replacing how) {
  if (!file) return nullptr;
  std::function<void()> hook;
  if (atCommit) hook = [this, path] { atCommit(path); };
  // Replacements of the same path share one list in writeSizes, which is made at first use.
  return std::make_unique<FaultyPendingFile>(std::move(file), faultsFor(path), std::move(hook), writeSizes[path], how);
}

// Stores the answer either way, so an attempt that is let through also clears the refusal of an
// earlier one.
bool TestSystem::refusedByFault(const std::string& path) {
  refusedByFault_ = faultsFor(path).mayNotWrite;
  return refusedByFault_;
}

std::unique_ptr<platform::PendingFile> TestSystem::BeginReplacement(const std::string& path, platform::Replacing how) {
  if (refusedByFault(path)) return nullptr;
  return wrap(path, real.BeginReplacement(path, how), how);
}

std::optional<platform::ProgramResult> TestSystem::RunProgram(std::span<const std::string> arguments,
                                                              std::span<const std::string> environment) {
  // Recorded before the faults are looked at, so a test also sees calls of programs that are
  // reported missing.
  programsRun.emplace_back(arguments.begin(), arguments.end());
  if (faults.programsMissing) return std::nullopt;
  // Limits from the test go straight to platform::runProgram, past the real system.
  if (faults.programLimits) return platform::runProgram(arguments, environment, *faults.programLimits);
  return real.RunProgram(arguments, environment);
}

std::vector<std::optional<platform::ProgramResult>> TestSystem::RunPrograms(
    std::span<const platform::ProgramCall> calls) {
  for (const platform::ProgramCall& call : calls)
    programsRun.emplace_back(call.arguments.begin(), call.arguments.end());
  // One nullopt for each call, so that results still match calls by index: three calls give three
  // empty results.
  if (faults.programsMissing) return std::vector<std::optional<platform::ProgramResult>>(calls.size());
  if (faults.programLimits) return platform::runPrograms(calls, *faults.programLimits);
  return real.RunPrograms(calls);
}

platform::OpenFailure TestSystem::WhyNotOpened() const {
  if (refusedByFault_) return {platform::FileProblem::permissionDenied};
  return real.WhyNotOpened();
}

bool TestSystem::OpenLibrary(std::string_view name, int version) {
  return !faults.libraryMissing && real.OpenLibrary(name, version);
}

std::size_t TestSystem::Write(std::string_view text) {
  if (faults.noConsole) throw platform::ConsoleUnavailable();
  // Empty text loses nothing, so it does not count as lost output. A missing console throws for
  // any text, even an empty one, since it is checked first.
  if (faults.outputFails && !text.empty()) {
    outputLost_ = true;
    return 0;
  }
  output += text;
  return text.size();
}

}  // namespace quillet::testing
