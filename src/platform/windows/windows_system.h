#pragma once

// The Windows system. This header does without windows.h, so that what includes the native
// system sees none of the Win32 API.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/replacement.h"
#include "platform/system.h"

namespace quillet::platform {

class OpenHandles;

// The program's arguments after its name, as UTF-8, taken from the wide command line: main's
// narrow arguments are in the ANSI code page, which cannot hold every file name.
class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  std::span<char* const> words() const { return pointers_; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

struct WindowsOptions {
  // Called with the path when OpenLocked finds the file's lock held and is about to wait for it:
  // a test orders events by it.
  std::function<void(const std::string& path)> beforeWaiting = {};
  // Called with the path when Open or OpenLocked finds the file held by another program that
  // shares no reading, and is about to wait before it tries again.
  std::function<void(const std::string& path)> whileHeld = {};
  StepsHook steps = {};  // a tester's hand in front of the steps of every replacement
};

// The real system: Win32 files, the local clock, the standard output or the console.
//
// Where its promises differ from POSIX: a file's owner is kept only as far as the new file's
// creator may set it (the DACL and the attributes are copied, the owner is the creator's); there
// is no directory to flush, so a replacement is on disk once NTFS has committed its log, which
// the flush of the new file after the rename forces; the rename replaces a file that waiting
// runs hold open only where the file system has POSIX rename semantics (NTFS on Windows 10 1709
// and later); elsewhere it is retried, as for a scanner's handle, and then reported as failed.
class WindowsSystem final : public System {
 public:
  // Learns whether the program was started with a standard output, and turns on the console's
  // escape sequences when it is one.
  explicit WindowsSystem(WindowsOptions options = {});
  ~WindowsSystem() override;
  WindowsSystem(const WindowsSystem&) = delete;
  WindowsSystem& operator=(const WindowsSystem&) = delete;

  std::unique_ptr<ReadableFile> Open(const std::string& path) override;
  std::unique_ptr<LockedFile> OpenLocked(const std::string& path, LockMode mode, const LockWaitNotice& notice) override;
  bool NamesNothing(const std::string& path) override;
  bool SameFile(const std::string& first, const std::string& second) override;
  std::unique_ptr<PendingFile> BeginReplacement(const std::string& path, Replacing how) override;
  OpenFailure WhyNotOpened() const override { return whyNotOpened_; }
  std::optional<ProgramResult> RunProgram(std::span<const std::string> arguments,
                                          std::span<const std::string> environment) override;
  std::vector<std::optional<ProgramResult>> RunPrograms(std::span<const ProgramCall> calls) override;
  platform::DateStamp DateStamp() override;
  std::optional<std::string> Environment(const char* name) override;
  bool OpenLibrary(std::string_view name, int version) override;
  std::size_t Write(std::string_view text) override;
  std::size_t WriteError(std::string_view text) override;
  bool OutputLost() const override { return outputLost_; }
  std::pmr::memory_resource& Memory() override;

 private:
  // Turns on the escape sequences of `output` (a HANDLE) when it is a console, to be turned off
  // again when the program ends, so that the window that started it works as before.
  void turnOnEscapes(void* output);
  // Keeps why the file at `path` did not open, by the system's last error, for WhyNotOpened.
  std::nullptr_t notOpened(const std::string& path);

  WindowsOptions options_;
  std::unique_ptr<OpenHandles> openHandles_;  // the handles that the files it opened for reading hold open
  void* output_;                              // the output's HANDLE; invalid until the first write finds it
  bool ownsOutput_ = false;                   // true for a console that this object opened
  bool hasStandardOutput_;
  bool outputLost_ = false;         // a write to the output failed
  void* changedConsole_ = nullptr;  // the console whose mode turnOnEscapes changed
  unsigned long consoleMode_ = 0;   // its mode before
  OpenFailure whyNotOpened_;
};

}  // namespace quillet::platform
