#pragma once

// The order of a replacement's steps, written once for every system. A system says how it takes
// each step (ReplacementSteps, InPlaceSteps); the pending files made here take them in their
// order, so that no system can leave one out or take them in another.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/content_progress.h"
#include "platform/system.h"

namespace quillet::platform {

// What must hold when the new file takes the old one's place.
enum class Guard {
  none,          // the name may hold anything by then
  nameHoldsOld,  // the name must still hold the old file, by its only name, or nothing is renamed
};

// The steps of one system by which new content replaces a regular file, or makes one, through a
// new file beside it that is renamed over it. Each reports a failure without undoing the steps
// before it: destroyed, the steps leave the old file as it was and no new file behind.
class ReplacementSteps {
 public:
  virtual ~ReplacementSteps() = default;

  // Whether the old file is open to be read.
  virtual bool OldReadable() const = 0;
  // The old file's size as it was found, and as it is now: nullopt when it cannot be learnt.
  virtual std::optional<std::int64_t> OldSizeFound() const = 0;
  virtual std::optional<std::int64_t> OldSizeNow() const = 0;
  // Bytes of the old file from `offset` on: as many as one read gives, 0 at the end or on a failure.
  virtual std::size_t ReadOld(std::int64_t offset, std::span<char> buffer) = 0;

  // Makes the new file beside the old one; nullopt once it is made, otherwise why it could not be.
  virtual std::optional<OpenFailure> MakeNew() = 0;
  // What making the new file would meet, leaving no file behind: nullopt when it could be made.
  virtual std::optional<OpenFailure> RehearseMaking() = 0;
  // Writes all of `bytes` to the new file, after the bytes before.
  virtual bool WriteNew(std::string_view bytes) = 0;
  // Flushes the new file's content to the disk.
  virtual bool FlushNew() = 0;
  // Gives the new file the old one's attributes as far as this system keeps them, and a new
  // file's own without an old one. Nullopt when what must be given cannot be.
  virtual std::optional<AccessAcl> GiveOldAttributes() = 0;
  // Locks the new file as the old one is locked by this run, if it is, before the name can show
  // it: a run that opens it after the rename then waits for this one.
  virtual bool LockNew() = 0;
  // Whether the name still holds the old file, by its only name.
  virtual bool NameHoldsOld() = 0;
  // Puts the new file under the name, in one step that no crash can split. With
  // Guard::nameHoldsOld, only while the name holds the old file (as NameHoldsOld tells).
  virtual bool PutInPlace(Guard guard) = 0;
  // After PutInPlace: makes the new name survive a power cut.
  virtual bool FlushName() = 0;
};

// The steps of one system by which new content goes into an existing file that is not regular
// (a device, a pipe), in place: it waits in a spool until the commit.
class InPlaceSteps {
 public:
  virtual ~InPlaceSteps() = default;

  // Writes all of `bytes` to the spool, after the bytes before.
  virtual bool Spool(std::string_view bytes) = 0;
  // Opens the file to be written, as its path names it now, refusing one that is regular by now,
  // unless it is open since the replacement began (a system whose second open may not find it
  // again, as a pipe's server that offers one connection); nullopt when it is open, otherwise why
  // it is not.
  virtual std::optional<OpenFailure> OpenTarget() = 0;
  // After OpenTarget: writes the spool into the file, flushes it where the system can, and
  // closes it, telling whether that went through.
  virtual bool WriteSpoolIntoTarget() = 0;
  // Closes the file that OpenTarget opened, if it is still open.
  virtual void CloseTarget() = 0;
};

// A tester's hand in front of a system's steps, to fail a real one: each is given the path that
// the replacement began with and the system's steps, and returns the steps to take, which may
// take the system's own in their turn.
struct StepsHook {
  std::function<std::unique_ptr<ReplacementSteps>(const std::string& path, ReplacementSteps& own)> byRename;
  std::function<std::unique_ptr<InPlaceSteps>(const std::string& path, InPlaceSteps& own)> inPlace;
};

// How a replacement begins, whichever its steps: at the path given, for real or only rehearsed,
// with what must hold at the rename (for a replacement by a rename), and the system's hook.
struct ReplacementStart {
  const std::string& path;
  Replacing how;
  Guard guard;
  const StepsHook& hook;
};

// New content that replaces a file by a rename, through `steps`. Its commit flushes the new file,
// gives it the old one's attributes, locks it, puts it in place (as `guard` allows) and flushes
// the name; a rehearsal makes only the checks that come before any writing. The new file is made
// at the first write, so that content that the old file holds already needs none.
class RenamingReplacement : public PendingFile {
 public:
  bool HasOldContent() const override;
  bool Match(std::string_view bytes) override;
  bool MatchedWhole() override;
  bool Write(std::string_view bytes) override;
  ReplaceOutcome Commit() override;
  OpenFailure WhyNotOpened() const override { return notMade_.value_or(OpenFailure{}); }
  AccessAcl Acl() const override { return acl_; }

 protected:
  // `own`, the system's steps, outlives this object's own part.
  RenamingReplacement(const ReplacementStart& start, ReplacementSteps& own);

 private:
  bool makeNew();
  ReplaceOutcome rehearseCommit();

  std::unique_ptr<ReplacementSteps> tester_;  // in front of the system's, when a hook put them there
  ReplacementSteps& steps_;
  Replacing how_;
  Guard guard_;
  ContentProgress progress_;
  bool made_ = false;                   // the new file is made
  std::optional<OpenFailure> notMade_;  // why no new file could be made
  AccessAcl acl_ = AccessAcl::keptOrNone;
};

// New content for an existing file that is not regular, written into it in place through `steps`:
// at commit it opens the file and writes the spool into it; a rehearsal only opens it. A failure
// before then leaves the file without any of the content. It is never read to be compared:
// reading a device or a pipe may take from it what is not there to stay.
class InPlaceReplacement : public PendingFile {
 public:
  bool HasOldContent() const override { return false; }
  bool Match(std::string_view) override { return false; }
  bool MatchedWhole() override { return false; }
  bool Write(std::string_view bytes) override;
  ReplaceOutcome Commit() override;
  OpenFailure WhyNotOpened() const override { return whyNotOpened_; }

 protected:
  // `own`, the system's steps, outlives this object's own part; `start`'s guard is not its own.
  InPlaceReplacement(const ReplacementStart& start, InPlaceSteps& own);

 private:
  ReplaceOutcome writeIntoTarget();

  std::unique_ptr<InPlaceSteps> tester_;  // in front of the system's, when a hook put them there
  InPlaceSteps& steps_;
  Replacing how_;
  ContentProgress progress_{Progress::differs};
  OpenFailure whyNotOpened_;
};

namespace detail {
// Made before the replacement that takes them, and gone after it: a base class listed first.
template <typename Steps>
struct OwnSteps {
  Steps steps;
};

template <typename Steps, typename Replacement>
class WithSteps final : private OwnSteps<Steps>, public Replacement {
 public:
  template <typename... Arguments>
  explicit WithSteps(const ReplacementStart& start, Arguments&&... arguments)
      : OwnSteps<Steps>{Steps(std::forward<Arguments>(arguments)...)}, Replacement(start, this->steps) {}
};
}  // namespace detail

// The replacement that `start` begins by a rename, through steps made of `arguments`, in one
// allocation.
template <std::derived_from<ReplacementSteps> Steps, typename... Arguments>
std::unique_ptr<PendingFile> replacementByRename(const ReplacementStart& start, Arguments&&... arguments) {
  return std::make_unique<detail::WithSteps<Steps, RenamingReplacement>>(start, std::forward<Arguments>(arguments)...);
}

// The replacement that `start` begins in place, through steps made of `arguments`, in one
// allocation.
template <std::derived_from<InPlaceSteps> Steps, typename... Arguments>
std::unique_ptr<PendingFile> replacementInPlace(const ReplacementStart& start, Arguments&&... arguments) {
  return std::make_unique<detail::WithSteps<Steps, InPlaceReplacement>>(start, std::forward<Arguments>(arguments)...);
}

}  // namespace quillet::platform
