#pragma once

#include "platform/system.h"

namespace quillet::platform {

// The real system: POSIX files, the local clock, the standard output.
class PosixSystem final : public System {
 public:
  // Learns whether the program was started with a standard output, before any file that the run
  // opens could take its place; and ignores SIGPIPE, so that output to a closed pipe fails as a
  // write instead of ending the run half-way.
  PosixSystem();
  ~PosixSystem() override;
  PosixSystem(const PosixSystem&) = delete;
  PosixSystem& operator=(const PosixSystem&) = delete;

  std::unique_ptr<ReadableFile> Open(const std::string& path) override;
  std::unique_ptr<ReadableFile> OpenLocked(const std::string& path) override;
  std::unique_ptr<WritableFile> OpenNew(const std::string& path) override;
  std::unique_ptr<TemporaryFile> CreateTemporary(const std::string& path,
                                                 std::optional<unsigned> permissions) override;
  std::optional<FileStatus> Examine(const std::string& path) override;
  std::string ResolveLinks(const std::string& path) override;
  bool MayWrite(const std::string& path) override;
  platform::DateStamp DateStamp() override;
  std::optional<std::string> Environment(const std::string& name) override;
  bool OpenLibrary(std::string_view name, int version) override;
  std::size_t Write(std::string_view text) override;
  std::pmr::memory_resource& Memory() override;

 private:
  int outputFd_ = -1;         // -1 until the first write finds or opens the output
  bool ownsOutput_ = false;   // true for a console that this object opened
  bool hasStandardOutput_;
};

}  // namespace quillet::platform
