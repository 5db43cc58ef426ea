/*
 * Passes calls and their arguments unchanged to the System given at construction, and hands back
 * its results as they are. A derived class overrides the calls that it changes and reaches the
 * wrapped System through inner(); the other calls forwarded here still go straight there. Since
 * the wrapped one is itself called through the System interface, such layers can be stacked.
 */
#pragma once

#include "platform/system.h"

namespace quillet::platform {

// A System that hands every call to another one: the base of a System that changes a few of
// them, such as where the output goes or whether files are written.
class ForwardingSystem : public System {
 public:
  explicit ForwardingSystem(System& inner) : inner_(inner) {}

  std::unique_ptr<ReadableFile> Open(const std::string& path) override { return inner_.Open(path); }
  std::unique_ptr<LockedFile> OpenLocked(const std::string& path, LockMode mode,
                                         const LockWaitNotice& notice) override {
    return inner_.OpenLocked(path, mode, notice);
  }
  bool NamesNothing(const std::string& path) override { return inner_.NamesNothing(path); }
  bool SameFile(const std::string& first, const std::string& second) override { return inner_.SameFile(first, second); }
  std::unique_ptr<PendingFile> BeginReplacement(const std::string& path, Replacing how) override {
    return inner_.BeginReplacement(path, how);
  }
  // The reason is asked of the System that made the attempt, since nothing about a failed open is
  // kept here.
  OpenFailure WhyNotOpened() const override { return inner_.WhyNotOpened(); }
  std::optional<ProgramResult> RunProgram(std::span<const std::string> arguments,
                                          std::span<const std::string> environment) override {
    return inner_.RunProgram(arguments, environment);
  }
  std::vector<std::optional<ProgramResult>> RunPrograms(std::span<const ProgramCall> calls) override {
    return inner_.RunPrograms(calls);
  }
  platform::DateStamp DateStamp() override { return inner_.DateStamp(); }
  std::optional<std::string> Environment(const char* name) override { return inner_.Environment(name); }
  bool OpenLibrary(std::string_view name, int version) override { return inner_.OpenLibrary(name, version); }
  std::size_t Write(std::string_view text) override { return inner_.Write(text); }
  std::size_t WriteError(std::string_view text) override { return inner_.WriteError(text); }
  bool OutputLost() const override { return inner_.OutputLost(); }
  std::pmr::memory_resource& Memory() override { return inner_.Memory(); }

 protected:
  // For overrides: calling the same method on this object instead would lead back into the
  // override without end.
  System& inner() { return inner_; }

 private:
  // Not owned: the wrapped System must outlive this one.
  System& inner_;
};

}  // namespace quillet::platform
