#pragma once

#include <string_view>

#include "platform/replace_file.h"
#include "platform/system.h"
#include "run/command_line.h"
#include "run/failure_report.h"
#include "run/print.h"
#include "run/terminal_style.h"
#include "text/text_ops.h"

namespace quillet {

// Prints the progress messages of a run, which only VERBOSE shows. A progress message that
// ends in " ... " leaves its line open for the outcome of its step.
class Reporter {
 public:
  // `style` is that of the summary line, which every run but one for values prints.
  Reporter(platform::System& system, bool verbose, RunKind kind = RunKind::full, TerminalStyle style = noStyle)
      : system_(system), verbose_(verbose), kind_(kind), style_(style) {}

  const TerminalStyle& style() const { return style_; }

  // How a line that reports a write says that it was done: a dry run only would have.
  std::string_view written() const { return kind_ == RunKind::dryRun ? "would be written" : "written"; }

  template <typename... Args>
  void progress(std::string_view format, const Args&... args) const {
    if (verbose_) printText(system_, format, args...);
  }

  // A message that every run shows, VERBOSE or not.
  template <typename... Args>
  void notice(std::string_view format, const Args&... args) const {
    printText(system_, format, args...);
  }

  // A progress message whose one argument is a path, shown as every message shows paths.
  void progressOnPath(std::string_view format, std::string_view path) const {
    if (verbose_) printText(system_, format, text::escapeControls(path));
  }

  // Tells, after the line of its write, that a replaced file's ACL could not be kept (see
  // platform::AccessAcl): the file is no longer shared as it was, and no one gained by it.
  void droppedAcl(const platform::WrittenFile& written, std::string_view path) const {
    if (written.acl == platform::AccessAcl::dropped) {
      progressOnPath("ACL of \"%s\" dropped, as it cannot be kept: the group keeps only its own entry's rights.\n",
                     path);
    }
  }

  // Prints, after the message of a file that did not open, the line that says why, as a failure's
  // message would have it.
  void reason(const platform::OpenFailure& why) const {
    reportReason(system_, why, verbose_ ? Explanation::withReason : Explanation::messageOnly);
  }

  // Completes the open progress line of a step that failed. A fixed text, written as it is, so
  // that it needs no memory: the step may have failed for want of it.
  void failed() const {
    if (verbose_) system_.Write("failed.\n");
  }

  // Runs a step whose progress line is open, and completes the line with "failed.\n" when the
  // step throws.
  template <typename Step>
  auto step(Step&& run) const -> decltype(run()) {
    try {
      return run();
    } catch (...) {
      failed();
      throw;
    }
  }

 private:
  platform::System& system_;
  bool verbose_;
  RunKind kind_;
  TerminalStyle style_;
};

}  // namespace quillet
