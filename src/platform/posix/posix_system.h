#pragma once

#include <cstddef>
#include <span>

#include "platform/posix/pending_files.h"
#include "platform/posix/run_locks.h"
#include "platform/system.h"

namespace quillet::platform {

// The program's arguments after its name, as main received them: the bytes of each name as they
// are, which is what the system calls take.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv) : words_(argv + 1, argv + argc) {}
  std::span<char* const> words() const { return words_; }

 private:
  std::span<char* const> words_;
};

// The real system: POSIX files, the local clock, the standard output.
class PosixSystem final : public System {
 public:
  // Ignores SIGPIPE, so that output to a closed pipe fails as a write instead of ending the run
  // half-way. Whether the program was started with a standard output is learnt at the first write
  // or before the first call that opens a file, whichever comes first: once a file is open, it
  // may have taken the standard output's place.
  explicit PosixSystem(ReplacementOptions options = {});
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::unique_ptr<ReadableFile> Open(const std::string& path) override;
  std::unique_ptr<LockedFile> OpenLocked(const std::string& path, LockMode mode, const LockWaitNotice& notice) override;
  bool NamesNothing(const std::string& path) override;
  bool SameFile(const std::string& first, const std::string& second) override;
  std::unique_ptr<PendingFile> BeginReplacement(const std::string& path, Replacing how) override;
  std::unique_ptr<PendingFile> BeginReplacementOfOpened(const std::string& path, Replacing how,
                                                        std::unique_ptr<ReadableFile> opened) override;
  std::optional<ProgramResult> RunProgram(std::span<const std::string> arguments,
                                          std::span<const std::string> environment) override;
  std::vector<std::optional<ProgramResult>> RunPrograms(std::span<const ProgramCall> calls) override;
  OpenFailure WhyNotOpened() const override { return whyNotOpened_; }
  platform::DateStamp DateStamp() override;
  std::optional<std::string> Environment(const char* name) override;
  bool OpenLibrary(std::string_view name, int version) override;
  std::size_t Write(std::string_view text) override;
  bool OutputLost() const override { return outputLost_; }
  std::size_t WriteError(std::string_view text) override;
  std::pmr::memory_resource& Memory() override;

 private:
  // Asks whether there is a standard output, once, before the first file is opened.
  void learnStandardOutput();
  // Keeps why a file did not open, for WhyNotOpened.
  std::nullptr_t notOpened(OpenFailure why);

  ReplacementOptions replacementOptions_;
  RunLocks locks_;               // the locks of the files that OpenLocked gave out
  OpenDirectories directories_;  // the working directory, once opened
  int outputFd_ = -1;            // -1 until the first write finds or opens the output
  bool ownsOutput_ = false;      // true for a console that this object opened
  enum class StandardOutput { unknown, present, missing };
  StandardOutput standardOutput_ = StandardOutput::unknown;
  bool outputLost_ = false;  // a write to the output failed
  OpenFailure whyNotOpened_;
};

}  // namespace quillet::platform
