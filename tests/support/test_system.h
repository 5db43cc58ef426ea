#pragma once

// Test support: the real system with a tester's hand on it.

#include <cstddef>
#include <functional>
#include <map>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "platform/forwarding_system.h"
#include "platform/native_system.h"

namespace quillet::testing {

// Memory that runs out after a given number of allocations.
class ExhaustibleMemory final : public std::pmr::memory_resource {
 public:
  // nullopt: memory never runs out.
  std::optional<std::size_t> allocationsLeft;
  std::size_t allocations = 0;  // made so far

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// The failures that a test can switch on. Each holds until switched off.
struct Faults {
  bool libraryMissing = false;  // OpenLibrary fails
  bool noConsole = false;       // Write finds neither a standard output nor a console
  bool outputFails = false;     // Write writes nothing, as to a full device
  bool mayNotWrite = false;     // BeginReplacement fails, as for a file the user may not write
  bool openNewFails = false;    // a file written in place does not open at commit
  // The failures of writing itself, which a rehearsed replacement (a dry run) never meets:
  bool writeFails = false;                    // Write to a file fails (after writing nothing)
  bool flushFails = false;                    // the real step that flushes the new file fails
  bool renameFails = false;                   // the real step that puts the new file in place fails
  std::optional<std::size_t> readFailsAfter;  // Read fails once this many bytes were read
  std::optional<std::size_t> readEndsAfter;   // Read finds the end once this many bytes were read
  bool seekFails = false;                     // Seek fails, as in a terminal
  bool programsMissing = false;               // RunProgram finds no program, as without git
  // RunProgram's limits in place of the real ones, so that a test of a limit need not wait for it.
  std::optional<platform::ProgramLimits> programLimits;
  std::string onlyFor;  // when set, the file faults strike only the file at this path
};

// 09:07:03 on 5 March 2024.
platform::DateStamp fixedDateStamp();

namespace detail {
// Made before the forwarding system that hands calls to it, and gone after it: a base listed first.
struct RealSystem {
  platform::NativeSystem real;
};
}  // namespace detail

// The real system, with output captured, a fixed clock, memory that can run out, and the
// failures of Faults. What it does not change goes to the real system as it is.
class TestSystem final : private detail::RealSystem, public platform::ForwardingSystem {
 public:
  Faults faults;
  platform::DateStamp clock = fixedDateStamp();
  ExhaustibleMemory memory;
  std::string output;       // everything the program wrote to its output
  std::string errorOutput;  // everything the program wrote to its standard error
  // The environment the program sees: only what a test puts here, never the tester's own.
  std::map<std::string, std::string> environment;
  // Called when a pending file of the path given is committed, before anything of the commit is
  // done: a test holds a run there, at its flush, to order events.
  std::function<void(const std::string& path)> atCommit;
  // Called when a replacement of the path given by a rename is about to put its new file in
  // place, after every check that comes before: a test changes what the name holds there.
  std::function<void(const std::string& path)> atRename;
  // The arguments of every program that the run asked to start, in order.
  std::vector<std::vector<std::string>> programsRun;
  // Every path that the run asked whether it names anything, in order.
  std::vector<std::string> namesLookedUp;
  // The size of every write to a replacement, in order, by the replaced file's path.
  std::map<std::string, std::vector<std::size_t>> writeSizes;

  explicit TestSystem(platform::NativeOptions options = {});

  std::unique_ptr<platform::ReadableFile> Open(const std::string& path) override;
  std::unique_ptr<platform::LockedFile> OpenLocked(const std::string& path, platform::LockMode mode,
                                                   const platform::LockWaitNotice& notice) override;
  bool NamesNothing(const std::string& path) override {
    namesLookedUp.push_back(path);
    return real.NamesNothing(path);
  }
  std::unique_ptr<platform::PendingFile> BeginReplacement(const std::string& path, platform::Replacing how) override;
  std::optional<platform::ProgramResult> RunProgram(std::span<const std::string> arguments,
                                                    std::span<const std::string> environment) override;
  std::vector<std::optional<platform::ProgramResult>> RunPrograms(
      std::span<const platform::ProgramCall> calls) override;
  platform::OpenFailure WhyNotOpened() const override;
  platform::DateStamp DateStamp() override { return clock; }
  std::optional<std::string> Environment(const char* name) override;
  bool OpenLibrary(std::string_view name, int version) override;
  std::size_t Write(std::string_view text) override;
  bool OutputLost() const override { return outputLost_; }
  std::size_t WriteError(std::string_view text) override {
    errorOutput += text;
    return text.size();
  }
  std::pmr::memory_resource& Memory() override { return memory; }

 private:
  std::unique_ptr<platform::ReadableFile> wrap(const std::string& path, std::unique_ptr<platform::ReadableFile> file);
  std::unique_ptr<platform::PendingFile> wrap(const std::string& path, std::unique_ptr<platform::PendingFile> file,
                                              platform::Replacing how);
  // `options` with the steps of every replacement behind the faults of `system`, which need not
  // be made yet.
  static platform::NativeOptions withFaultySteps(TestSystem& system, platform::NativeOptions options);
  // Refuses a replacement for the fault mayNotWrite, where it strikes.
  bool refusedByFault(const std::string& path);
  // The faults that strike the file at `path`.
  const Faults& faultsFor(const std::string& path) const;
  const Faults none_{};
  bool outputLost_ = false;
  bool refusedByFault_ = false;  // the last refusal was mayNotWrite's
};

// Waits until some thread or process is seen waiting for a lock on the file that `path` names
// now: in /proc/locks on Linux; on Windows, a TestSystem's run that reported it at the system's
// hook. False when `pointless` says that none will come any more, or none has
// come after a long while (a test fails then).
bool waitForLockWaiter(const std::string& path, const std::function<bool()>& pointless = {});

}  // namespace quillet::testing
