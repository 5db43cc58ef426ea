/*
 * Builds the blocking ways to run a program from startProgram and finishProgram, which each
 * platform defines for itself.
 */
#include "support/process.h"

namespace quillet::testing {

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
  StartedProcess process = startProgram(program, arguments, options);
  return finishProgram(process);
}

std::vector<ProcessResult> runProgramsTogether(std::size_t count, const std::string& program,
                                               const std::vector<std::string>& arguments,
                                               const ProcessOptions& options) {
  std::vector<StartedProcess> started;
  started.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) started.push_back(startProgram(program, arguments, options));
  } catch (...) {
    // The children already started are read to their end and reaped before the exception goes on:
    // if the third start fails, two are finished here and their results dropped.
    for (StartedProcess& process : started) finishProgram(process);
    throw;
  }
  std::vector<ProcessResult> results;
  results.reserve(count);
  for (StartedProcess& process : started) results.push_back(finishProgram(process));
  return results;
}

}  // namespace quillet::testing
