#include "platform/windows/child_process.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/windows/handle.h"

namespace quillet::platform {
namespace {

// A word as the parsers of command lines read it back: in quotes when it holds a blank or a
// quote or is empty; a quote escaped by a backslash, and the backslashes before a quote (or
// before the closing one) doubled.
void appendQuoted(std::wstring& line, const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Names of variables are equal whatever their case, as Windows compares them.
bool sameName(std::wstring_view a, std::wstring_view b) {
  const auto nameOf = [](std::wstring_view variable) { return variable.substr(0, variable.find(L'=', 1)); };
  a = nameOf(a);
  b = nameOf(b);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The inherited environment changed by `changes`, as the block that CreateProcessW takes: a
// "NAME=VALUE" in place of the variable of that name, a bare "NAME" removing it; each variable
// ended by a NUL, and the block by another.
std::optional<std::wstring> environmentWith(std::span<const std::string> changes) {
  std::vector<std::wstring> mine;
  for (const std::string& variable : changes) {
    auto wide = toWide(variable);
    if (!wide) return std::nullopt;
    mine.push_back(std::move(*wide));
  }
  std::wstring block;
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> inherited(::GetEnvironmentStringsW(),
                                                                                 &::FreeEnvironmentStringsW);
  for (const wchar_t* variable = inherited.get(); variable != nullptr && *variable != L'\0';) {
    const std::wstring_view entry(variable);
    const bool replaced =
        std::any_of(mine.begin(), mine.end(), [&](const std::wstring& m) { return sameName(m, entry); });
    if (!replaced) block.append(entry).push_back(L'\0');
    variable += entry.size() + 1;
  }
  for (const std::wstring& variable : mine) {
    if (variable.find(L'=', 1) != std::wstring::npos) block.append(variable).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

Handle openNul(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  return Handle(
      ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
}

// The list of handles that the child alone inherits: those of its standard streams, and no
// other, so that a child started by another thread at the same time keeps no pipe of this one.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::span<HANDLE> handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::byte[]>(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size_bytes(), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(std::exchange(list_, nullptr));
    }
  }
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::span<HANDLE> handles_;
  std::unique_ptr<std::byte[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job for the child and every process that it starts, which ends them all when it is closed:
// by the run, or by the system when the run ends in any way. Invalid when none can be made.
Handle makeJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job.valid() && !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return Handle();
  }
  return job;
}

// The child's output, read until it ends or passes `limit`; past it, the job is ended.
struct Reading {
  std::string text;
  bool overflowed = false;
};

void readUpTo(HANDLE pipe, std::size_t limit, HANDLE job, Reading& reading) {
  std::array<char, 16 * 1024> buffer{};
  DWORD got = 0;
  while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    reading.text.append(buffer.data(), got);
    if (reading.text.size() > limit) {
      reading.overflowed = true;
      reading.text.resize(limit);
      ::TerminateJobObject(job, 1);
      return;
    }
  }
}

// Waits for the child within the limits, reading its output meanwhile, then ends what is left of
// its job, which closes the pipe for the reading too. Nullopt, the child ended, when no thread
// can be had for the reading.
std::optional<ProgramResult> awaitEnd(HANDLE process, HANDLE job, HANDLE output, const ProgramLimits& limits) {
  Reading reading;
  std::thread reader;
  try {
    reader = std::thread(readUpTo, output, limits.output, job, std::ref(reading));
  } catch (const std::system_error&) {
    ::TerminateJobObject(job, 1);
    return std::nullopt;
  }
  const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(limits.time.count()));
  ::TerminateJobObject(job, 1);
  ::WaitForSingleObject(process, INFINITE);
  reader.join();
  ProgramResult result;
  result.standardOutput = std::move(reading.text);
  if (reading.overflowed || waited != WAIT_OBJECT_0) {
    result.end = reading.overflowed ? ProgramEnd::overflowed : ProgramEnd::overran;
    result.exitCode = -1;
    return result;
  }
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process, &exitCode);
  result.exitCode = static_cast<int>(exitCode);
  return result;
}

}  // namespace

std::wstring commandLineOf(std::span<const std::wstring> arguments) {
  std::wstring line;
  for (const std::wstring& argument : arguments) {
    if (!line.empty()) line += L' ';
    appendQuoted(line, argument);
  }
  return line;
}

std::optional<ProgramResult> runProgram(std::span<const std::string> arguments,
                                        std::span<const std::string> environment, const ProgramLimits& limits) {
  if (arguments.empty()) return std::nullopt;
  std::vector<std::wstring> words;
  for (const std::string& argument : arguments) {
    auto wide = toWide(argument);
    if (!wide || (words.empty() && wide->empty())) return std::nullopt;
    words.push_back(std::move(*wide));
  }
  std::optional<std::wstring> variables = environmentWith(environment);
  if (!variables) return std::nullopt;

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return std::nullopt;
  const Handle output(readEnd);
  Handle childOutput(writeEnd);
  ::SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
  const Handle input = openNul(GENERIC_READ);
  const Handle errors = openNul(GENERIC_WRITE);
  if (!input.valid() || !errors.valid()) return std::nullopt;

  std::array<HANDLE, 3> streams{input.get(), childOutput.get(), errors.get()};
  const InheritedHandles inherited(streams);
  if (inherited.get() == nullptr) return std::nullopt;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = childOutput.get();
  startup.StartupInfo.hStdError = errors.get();
  startup.lpAttributeList = inherited.get();
  const Handle job = makeJob();
  if (!job.valid()) return std::nullopt;
  std::wstring line = commandLineOf(words);
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing that it starts escapes the job.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        variables->data(), nullptr, &startup.StartupInfo, &started)) {
    return std::nullopt;
  }
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    ::TerminateProcess(process.get(), 1);
    return std::nullopt;
  }
  ::ResumeThread(thread.get());
  childOutput.close();  // so that the read ends when the child's output does
  return awaitEnd(process.get(), job.get(), output.get(), limits);
}

std::vector<std::optional<ProgramResult>> runPrograms(std::span<const ProgramCall> calls, const ProgramLimits& limits) {
  std::vector<std::optional<ProgramResult>> results;
  results.reserve(calls.size());
  for (const ProgramCall& call : calls) results.push_back(runProgram(call.arguments, call.environment, limits));
  return results;
}

}  // namespace quillet::platform
