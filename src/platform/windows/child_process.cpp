#include "platform/windows/child_process.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <memory>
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

// The inherited environment with `added` in place of the variables of the same names, as the
// block that CreateProcessW takes: each variable ended by a NUL, and the block by another.
std::optional<std::wstring> environmentWith(std::span<const std::string> added) {
  std::vector<std::wstring> mine;
  for (const std::string& variable : added) {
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
  for (const std::wstring& variable : mine) block.append(variable).push_back(L'\0');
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

std::string readAll(HANDLE pipe) {
  std::string text;
  std::array<char, 4096> buffer{};
  DWORD got = 0;
  while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) {
    text.append(buffer.data(), got);
  }
  return text;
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
                                        std::span<const std::string> environment) {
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
  std::wstring line = commandLineOf(words);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, variables->data(),
                        nullptr, &startup.StartupInfo, &started)) {
    return std::nullopt;
  }
  const Handle process(started.hProcess);
  const Handle thread(started.hThread);
  childOutput.close();  // so that the read ends when the child's output does
  std::string text = readAll(output.get());
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.get(), &exitCode);
  return ProgramResult{.exitCode = static_cast<int>(exitCode), .standardOutput = std::move(text)};
}

}  // namespace quillet::platform
