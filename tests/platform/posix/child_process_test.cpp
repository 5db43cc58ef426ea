#include "platform/posix/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/forked_call.h"

namespace quillet::platform {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> shell(const std::string& script) { return {"sh", "-c", script}; }

TEST(RunProgramTest, EachArgumentIsOneWordAndOnlyStandardOutputIsKept) {
  // The script prints its arguments between bars, the variable it was given, and what its
  // standard input held; it writes to its standard error and ends with its own code.
  const std::vector<std::string> arguments{
      "sh",
      "-c",
      R"(printf '|%s' "$@"; printf '|%s|' "$QUILLET_X"; cat; echo noise >&2; exit 3)",
      "sh",
      "two words",
      "-x",
      "$(echo no shell)",
      "*"};
  const std::vector<std::string> environment{"QUILLET_X=given"};
  const auto result = runProgram(arguments, environment);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "|two words|-x|$(echo no shell)|*|given|");
  EXPECT_EQ(result->exitCode, 3);
  EXPECT_EQ(result->end, ProgramEnd::exited);
}

TEST(RunProgramTest, AVariableIsReplacedOrRemoved) {
  ::setenv("QUILLET_GONE", "inherited", 1);
  const std::vector<std::string> environment{"HOME=/elsewhere", "QUILLET_GONE"};
  const auto result = runProgram(shell(R"(env | grep -c '^HOME='; echo "$HOME|${QUILLET_GONE-unset}")"), environment);
  ::unsetenv("QUILLET_GONE");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->standardOutput, "1\n/elsewhere|unset\n");
}

TEST(RunProgramTest, AProgramThatCannotBeStartedGivesNothing) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"quillet-no-such-program"}, std::vector<std::string>{"/"},
        std::vector<std::string>{std::string("sh\0x", 4)}, std::vector<std::string>{}}) {
    EXPECT_FALSE(runProgram(arguments, {})) << (arguments.empty() ? "(none)" : arguments.front());
  }
}

// Whether the process `id` has ended (a zombie that its new parent has yet to reap counts),
// waiting for it up to 10 seconds. Linux's /proc tells.
bool hasEnded(pid_t id) {
  for (auto waited = 0ms; waited < 10s; waited += 10ms) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string pid;
    std::string name;
    char state = 0;
    if (!(stat >> pid >> name >> state) || state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::optional<pid_t> processIdIn(const std::string& path) {
  for (auto waited = 0ms; waited < 10s; waited += 10ms) {
    const auto text = testing::readFile(path);
    if (text && text->ends_with('\n')) return static_cast<pid_t>(std::stol(*text));
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// What `yes` prints first.
std::string yesLines(std::size_t count) {
  std::string lines;
  for (std::size_t i = 0; i < count; ++i) lines += "y\n";
  return lines;
}

TEST(RunProgramTest, AProgramPastALimitIsKilledWithWhatItStarted) {
  if (!std::filesystem::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc to tell whether a process ended";
  const testing::ScratchDirectory dir;
  const std::string started = dir / "started";
  struct Case {
    const char* what;
    std::string script;  // each starts a process that would outlive it, and says its id
    ProgramEnd end;
    std::string output;
  };
  const Case cases[] = {
      {"runs on", "sleep 60 & echo $! > " + started + "; echo begun; wait", ProgramEnd::overran, "begun\n"},
      {"closes its output and runs on", "sleep 60 & echo $! > " + started + "; exec >&-; wait", ProgramEnd::overran,
       ""},
      {"prints without end", "sleep 60 & echo $! > " + started + "; yes", ProgramEnd::overflowed, yesLines(500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(started);
    const auto result = runProgram(shell(c.script), {}, {.time = 300ms, .output = 1000});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, c.end);
    EXPECT_EQ(result->exitCode, -1);
    EXPECT_EQ(result->standardOutput, c.output);
    const std::optional<pid_t> grandchild = processIdIn(started);
    ASSERT_TRUE(grandchild);
    EXPECT_TRUE(hasEnded(*grandchild));
  }
}

TEST(RunProgramTest, ProgramsRunTogetherEachWithItsOwnResult) {
  // The first waits for a file that the last makes: run in turn, it would meet the time limit.
  // Between them, one that cannot start, and one that prints past the output limit.
  const testing::ScratchDirectory dir;
  const std::string made = dir / "made";
  const std::vector<std::string> waits = shell("while [ ! -e " + made + " ]; do sleep 0.01; done; echo waited");
  const std::vector<std::string> missing{"quillet-no-such-program"};
  const std::vector<std::string> endless = shell("yes");
  const std::vector<std::string> makes = shell("echo made > " + made + "; exit 4");
  const std::vector<ProgramCall> calls{{waits, {}}, {missing, {}}, {endless, {}}, {makes, {}}};
  const auto results = runPrograms(calls, {.time = 5s, .output = 1000});
  ASSERT_EQ(results.size(), 4U);
  ASSERT_TRUE(results[0]);
  EXPECT_EQ(results[0]->end, ProgramEnd::exited);
  EXPECT_EQ(results[0]->standardOutput, "waited\n");
  EXPECT_FALSE(results[1]);
  ASSERT_TRUE(results[2]);
  EXPECT_EQ(results[2]->end, ProgramEnd::overflowed);
  EXPECT_EQ(results[2]->standardOutput, yesLines(500));
  ASSERT_TRUE(results[3]);
  EXPECT_EQ(results[3]->exitCode, 4);
  EXPECT_EQ(results[3]->standardOutput, "");
}

TEST(RunProgramTest, AProgramThatEndsIsReadWholeAndNotWaitedForPastItsEnd) {
  // It leaves a process behind that holds its output open: the run takes what the program wrote
  // and goes on, far within the time limit.
  const auto result =
      runProgram(shell("sleep 60 & head -c 200000 /dev/zero; exit 4"), {}, {.time = 30s, .output = 1 << 20});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, ProgramEnd::exited);
  EXPECT_EQ(result->exitCode, 4);
  EXPECT_EQ(result->standardOutput.size(), 200000U);
}

TEST(RunProgramTest, TheProgramStartsWithEverySignalAtItsDefault) {
  if (!std::filesystem::exists("/proc/self/status")) GTEST_SKIP() << "no /proc to read a process's signals from";
  // The run ignores SIGPIPE, and holds some signals while it waits.
  const auto before = std::signal(SIGPIPE, SIG_IGN);
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGUSR1);
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, &held, &mask);
  const auto result = runProgram(shell("exec grep -E '^Sig(Blk|Ign)' /proc/self/status"), {});
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  std::signal(SIGPIPE, before);
  ASSERT_TRUE(result);
  // The masks of signals 1 to 64, in hexadecimal: the standard signals are 1 to 31, and the
  // C library's own, above them, are its business.
  std::istringstream lines(result->standardOutput);
  for (const char* field : {"SigBlk:", "SigIgn:"}) {
    std::string name;
    std::string hex;
    ASSERT_TRUE(lines >> name >> hex);
    EXPECT_EQ(name, field);
    EXPECT_EQ(std::stoull(hex, nullptr, 16) & ((1ULL << 31) - 1), 0U) << field << " " << hex;
  }
}

TEST(RunProgramTest, ARunEndedByASignalEndsTheProgramFirst) {
  const testing::ScratchDirectory dir;
  const std::string started = dir / "started";
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(started);
    testing::ForkedCall run([&] {
      const auto result = runProgram(shell("echo $$ > " + started + "; exec sleep 60"), {});
      return result ? 0 : 1;
    });
    const std::optional<pid_t> program = processIdIn(started);
    ASSERT_TRUE(program) << "the program did not start";
    ::kill(run.processId(), signal);
    EXPECT_EQ(run.wait(), -1);  // the run ended by the signal, as it would have
    // Its parent reaped it before it ended: it is gone.
    const bool gone = ::kill(*program, 0) != 0;
    EXPECT_TRUE(gone);
    if (!gone) ::kill(*program, SIGKILL);
  }
}

}  // namespace
}  // namespace quillet::platform
