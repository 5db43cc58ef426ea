// The system calls of a typical run, counted under strace: each one that the run makes is one
// that a promise of the program needs, and the table below says which.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;

// The table names the calls of the GNU C library's functions in the build with the Linux extras;
// elsewhere the calls differ, and the test skips.
#if defined(__GLIBC__) && QUILLET_LINUX_EXTRAS
struct KeptCall {
  const char* name;    // as strace names it
  const char* reason;  // the promise that needs it
};

// The calls of a raise of the example project whose target exists, from the program's first
// call on (the C library's start-up before it is no part of the program). A call that is dropped
// is taken out here, with its row.
constexpr KeptCall keptCalls[] = {
    {"rt_sigaction", "SIGPIPE ignored: output to a closed pipe fails as a write"},
    {"write", "the banner, which also tells that there is a standard output"},
    {"openat", "the revision file, read-write for its lock"},
    {"newfstatat", "the revision file is a regular file, and its size"},
    {"fcntl", "the revision file's lock over the run"},
    {"newfstatat", "the path still names the locked file (for now apart from the later look by name)"},
    {"read", "the revision file"},
    {"read", "the revision file's end"},
    {"openat", "the system's time zone"},
    {"read", "the system's time zone, whole"},
    {"close", "the system's time zone"},
    {"openat", "the prototype"},
    {"newfstatat", "the prototype is a regular file, and its size"},
    {"openat", "the old target, whose name must not be planted, kept open to be compared and replaced"},
    {"newfstatat", "the old target, its identity, owner and mode"},
    {"read", "the old target's stamp, which tells the new target apart"},
    {"openat", "the directory of both files, to write in and flush, opened once"},
    {"newfstatat", "the revision file's own name, not a link"},
    {"openat", "the new revision file, unnamed"},
    {"write", "the new revision file"},
    {"fsync", "the new revision file on disk before its name"},
    {"newfstatat", "the new revision file's owner and mode, as the new target is born too"},
    {"flistxattr", "the revision file's extended attributes, kept"},
    {"fgetxattr", "whether the directory gives new files an ACL that the old ones lacked, asked once"},
    {"fcntl", "the new revision file locked before it is named"},
    {"rt_sigprocmask", "no signal while the new file has a name of its own, which no handler removes"},
    {"linkat", "the new revision file named"},
    {"renameat2", "the names exchanged in one step"},
    {"newfstatat", "the swapped-out name is still the old file"},
    {"unlinkat", "the old revision file's name removed"},
    {"rt_sigprocmask", "signals again"},
    {"fsync", "the directory, the new name on disk"},
    {"write", "the summary"},
    {"read", "the prototype"},
    {"newfstatat", "the target's own name, not a link"},
    {"faccessat2", "the target may be replaced: the kernel's own check"},
    {"read", "the prototype's end"},
    {"openat", "the new target, unnamed"},
    {"write", "the new target"},
    {"close", "the prototype"},
    {"fsync", "the new target on disk before its name"},
    {"flistxattr", "the target's extended attributes, kept"},
    {"rt_sigprocmask", "no signal while the new file has a name of its own, which no handler removes"},
    {"fcntl", "the new target locked before it is named"},
    {"linkat", "the new target named"},
    {"renameat", "the new target over the old"},
    {"rt_sigprocmask", "signals again"},
    {"fsync", "the directory, the new name on disk"},
    {"close", "the old target (for now, before the exit)"},
    {"close", "the new target (for now, before the exit)"},
    {"close", "the directory (for now, before the exit)"},
    {"close", "the new revision file (for now, before the exit)"},
    {"close", "the revision file, which ends its lock (for now, before the exit)"},
    {"exit_group", "the end"},
};

// The program's first call, where its own calls begin.
constexpr std::string_view firstCall = "rt_sigaction(SIGPIPE";

// The counts of the calls in strace's output `trace`, from `firstCall` on.
std::map<std::string, int> callCounts(const std::string& trace) {
  std::map<std::string, int> counts;
  std::istringstream lines(trace);
  bool begun = false;
  for (std::string line; std::getline(lines, line);) {
    begun = begun || line.starts_with(firstCall);
    const std::size_t paren = line.find('(');
    if (begun && paren != std::string::npos) ++counts[line.substr(0, paren)];
  }
  return counts;
}
#endif

TEST(SystemCalls, TypicalRunMakesOnlyTheCallsItsPromisesNeed) {
#if !defined(__GLIBC__) || !QUILLET_LINUX_EXTRAS
  GTEST_SKIP() << "the table names the calls of the GNU C library's functions, in the build with the Linux extras";
#else
  if (!fs::exists("/bin/sh") || runProgram("/bin/sh", {"-c", "command -v strace >/dev/null"}).exitCode != 0) {
    GTEST_SKIP() << "strace is not installed";
  }
  ScratchDirectory dir;
  for (const char* name : {"version.rev", "version.h.proto"}) {
    fs::copy_file(fs::path(QUILLET_SOURCE_DIR) / "examples" / name, dir / name);
  }
  ProcessOptions options;
  options.workingDirectory = dir.path().string();
  // The zone without TZ, the usual one; the target already there, as on every build but the first.
  const std::string run = "unset TZ; exec \"$0\" version.rev INCBUILD";
  ASSERT_EQ(runProgram("/bin/sh", {"-c", run, QUILLET_BINARY}, options).exitCode, 0);
  const ProcessResult traced = runProgram(
      "/bin/sh", {"-c", "unset TZ; exec strace -qq -o trace \"$0\" version.rev INCBUILD", QUILLET_BINARY}, options);
  const auto trace = readFile(dir / "trace");
  if (traced.exitCode != 0 || !trace || trace->empty()) GTEST_SKIP() << "strace may not trace here (ptrace refused)";

  std::map<std::string, int> kept;
  for (const KeptCall& call : keptCalls) ++kept[call.name];
  const std::map<std::string, int> made = callCounts(*trace);
  const auto countOf = [](const std::map<std::string, int>& counts, const std::string& name) {
    const auto found = counts.find(name);
    return found == counts.end() ? 0 : found->second;
  };
  for (const auto& [name, count] : made) {
    EXPECT_LE(count, countOf(kept, name)) << name << ": more calls than the promises need\n" << *trace;
  }
  for (const auto& [name, count] : kept) {
    EXPECT_GE(countOf(made, name), count) << name << ": fewer calls than the table: take their rows out";
  }
#endif
}

}  // namespace
}  // namespace quillet::testing
