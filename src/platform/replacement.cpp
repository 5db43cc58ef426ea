/*
 * Runs a system's steps in a fixed order for both kinds of replacement. By a rename, the first
 * write makes the new file and Commit finishes it and puts it under the name; in place, writes
 * fill a spool that Commit copies into the target. What fails during the writes is remembered, and
 * Commit turns it into its outcome.
 */
#include "platform/replacement.h"

namespace quillet::platform {

RenamingReplacement::RenamingReplacement(const ReplacementStart& start, ReplacementSteps& own)
    : tester_(start.hook.byRename ? start.hook.byRename(start.path, own) : nullptr),
      steps_(tester_ ? *tester_ : own),
      how_(start.how),
      guard_(start.guard),
      progress_(steps_.OldReadable() ? Progress::comparing : Progress::differs) {}

bool RenamingReplacement::HasOldContent() const { return steps_.OldReadable(); }

bool RenamingReplacement::Match(std::string_view bytes) {
  return progress_.match(
      bytes, [&] { return steps_.OldSizeFound(); },
      [&](std::int64_t offset, std::span<char> buffer) { return steps_.ReadOld(offset, buffer); });
}

bool RenamingReplacement::MatchedWhole() {
  return progress_.matchedWhole([&] { return steps_.OldSizeNow(); });
}

bool RenamingReplacement::Write(std::string_view bytes) {
  return progress_.write([&] {
    if (how_ == Replacing::rehearsal) return true;
    // Once made_ is set, later pieces go straight to WriteNew, so one new file takes them all.
    return (made_ || makeNew()) && steps_.WriteNew(bytes);
  });
}

ReplaceOutcome RenamingReplacement::Commit() {
  // Tested before failed(): a Write that could not make the new file returned false too, and must
  // be reported as notOpened.
  if (notMade_) return ReplaceOutcome::notOpened;
  if (progress_.failed()) return ReplaceOutcome::notWritten;
  if (MatchedWhole()) return ReplaceOutcome::unchanged;
  if (how_ == Replacing::rehearsal) return rehearseCommit();
  // Empty content had no write to make the new file.
  if (!made_ && !makeNew()) return ReplaceOutcome::notOpened;
  // Content, attributes and lock are all settled before the rename, so the name never shows a file
  // that lacks one of them.
  if (!steps_.FlushNew()) return ReplaceOutcome::notWritten;
  const std::optional<AccessAcl> acl = steps_.GiveOldAttributes();
  if (!acl) return ReplaceOutcome::notWritten;
  acl_ = *acl;
  if (!steps_.LockNew() || !steps_.PutInPlace(guard_)) return ReplaceOutcome::notWritten;
  return steps_.FlushName() ? ReplaceOutcome::replaced : ReplaceOutcome::notWritten;
}

bool RenamingReplacement::makeNew() {
  notMade_ = steps_.MakeNew();
  made_ = !notMade_;
  return made_;
}

// What a real commit would find before it writes: a new file that can be made, and the name
// still holding the old file where it must.
ReplaceOutcome RenamingReplacement::rehearseCommit() {
  notMade_ = steps_.RehearseMaking();
  if (notMade_) return ReplaceOutcome::notOpened;
  // A real commit leaves this check to PutInPlace, which a rehearsal never calls.
  if (guard_ == Guard::nameHoldsOld && !steps_.NameHoldsOld()) return ReplaceOutcome::notWritten;
  return ReplaceOutcome::replaced;
}

InPlaceReplacement::InPlaceReplacement(const ReplacementStart& start, InPlaceSteps& own)
    : tester_(start.hook.inPlace ? start.hook.inPlace(start.path, own) : nullptr),
      steps_(tester_ ? *tester_ : own),
      how_(start.how) {}

bool InPlaceReplacement::Write(std::string_view bytes) {
  return progress_.write([&] { return how_ == Replacing::rehearsal || steps_.Spool(bytes); });
}

ReplaceOutcome InPlaceReplacement::Commit() {
  // Returns before the target is opened, so content spooled only in part never reaches it.
  if (progress_.failed()) return ReplaceOutcome::notWritten;
  const ReplaceOutcome outcome = writeIntoTarget();
  steps_.CloseTarget();  // with the commit: a pipe's reader waits for its end
  return outcome;
}

ReplaceOutcome InPlaceReplacement::writeIntoTarget() {
  if (const std::optional<OpenFailure> why = steps_.OpenTarget()) {
    whyNotOpened_ = *why;
    return ReplaceOutcome::notOpened;
  }
  // The target has really been opened by now, so a rehearsal still finds one that refuses; Commit
  // then closes it.
  if (how_ == Replacing::rehearsal) return ReplaceOutcome::replaced;
  return steps_.WriteSpoolIntoTarget() ? ReplaceOutcome::replaced : ReplaceOutcome::notWritten;
}

}  // namespace quillet::platform
