/*
 * Runs a child through CreateProcessW and collects its standard output through a pipe.
 * startProgram turns the UTF-8 arguments, environment and directory into wide strings, gives the
 * child the writing end and keeps the reading end. finishProgram reads to the end, waits, takes
 * the exit code and closes both handles, so each started process needs it once, after killProgram
 * too.
 */
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "platform/windows/child_process.h"
#include "platform/windows/handle.h"
#include "support/process.h"

namespace quillet::testing {
namespace {

using platform::toWide;

// Throws for text that toWide cannot convert. startProgram makes its conversions before its pipe,
// so such a throw leaves no pipe open.
std::wstring wide(const std::string& text) {
  auto converted = toWide(text);
  if (!converted) throw std::invalid_argument("not UTF-8: " + text);
  return *converted;
}

// Whether the options set the variable `name`, spelled in any case, as Windows spells names.
bool setByOptions(const ProcessOptions& options, std::wstring_view name) {
  return std::ranges::any_of(options.environment, [&](const auto& variable) {
    const std::wstring given = wide(variable.first);
    return ::CompareStringOrdinal(given.data(), static_cast<int>(given.size()), name.data(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
  });
}

// The tester's environment without the variables that change the program's output, and with
// those of the options in place of the tester's own, as the block that CreateProcessW takes.
std::wstring childEnvironment(const ProcessOptions& options) {
  std::wstring block;
  wchar_t* inherited = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view variable(entry);
    // The search starts at 1 because Windows keeps entries whose name begins with an equals sign:
    // in =C:=C:\work the name is =C:, where a search from 0 would find an empty one.
    const std::wstring_view name = variable.substr(0, variable.find(L'=', 1));
    if (name == L"NO_COLOR" || name == L"TERM" || name == L"SOURCE_DATE_EPOCH" || setByOptions(options, name)) continue;
    block.append(variable).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : options.environment) block.append(wide(name + "=" + value)).push_back(L'\0');
  // A further null ends the block: A=1 and B=2 become A=1, null, B=2, null, null.
  block.push_back(L'\0');
  return block;
}

}  // namespace

StartedProcess startProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const ProcessOptions& options) {
  std::vector<std::wstring> words{wide(program)};
  for (const std::string& argument : arguments) words.push_back(wide(argument));
  // Not const, since CreateProcessW may write into the command line it is given.
  std::wstring line = platform::commandLineOf(words);
  std::wstring environment = childEnvironment(options);
  const std::wstring directory = wide(options.workingDirectory);

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) throw std::runtime_error("CreatePipe");
  // This process's writing end must be closed by the time startProgram returns: while any writer
  // is left, finishProgram's read does not meet the end of the pipe.
  platform::Handle childOutput(writeEnd);
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  // Without a console of its own, as a run from a build tool or a service has none.
  startup.hStdOutput = options.closeStandardOutput ? nullptr : childOutput.get();
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.detachTerminal ? DETACHED_PROCESS : 0);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment.data(), directory.c_str(),
                        &startup, &started)) {
    ::CloseHandle(readEnd);
    throw std::runtime_error("CreateProcessW " + program);
  }
  ::CloseHandle(started.hThread);
  return StartedProcess{started.hProcess, readEnd};
}

void killProgram(const StartedProcess& process) { ::TerminateProcess(process.process, 9); }

// Reads before it waits: a child that has filled the pipe blocks until someone reads, so waiting
// first could last for ever.
ProcessResult finishProgram(StartedProcess& process) {
  ProcessResult result;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(process.output, buffer, sizeof buffer, &got, nullptr) && got > 0) result.output.append(buffer, got);
  ::CloseHandle(process.output);
  process.output = nullptr;
  ::WaitForSingleObject(process.process, INFINITE);
  DWORD code = 0;
  // Codes above INT_MAX turn negative: 0xC0000005, an access violation, is reported as
  // -1073741819.
  if (::GetExitCodeProcess(process.process, &code)) result.exitCode = static_cast<int>(code);
  ::CloseHandle(process.process);
  process.process = nullptr;
  return result;
}

}  // namespace quillet::testing
