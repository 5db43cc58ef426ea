#include "platform/windows/windows_system.h"

// windows.h first: the other Windows headers need its definitions.
#include <windows.h>

#include <shellapi.h>

#include <climits>
#include <memory_resource>
#include <utility>

#include "platform/clock.h"
#include "platform/windows/child_process.h"
#include "platform/windows/handle.h"
#include "platform/windows/pending_files.h"
#include "platform/windows/run_locks.h"

namespace quillet::platform {
namespace {

// The most that one ReadFile is asked for: a gigabyte, well inside a DWORD.
constexpr std::size_t largestRead = std::size_t{1} << 30;
constexpr WORD millisecondsPerSecond = 1000;

// A file open for reading. Its handle is closed at this system's replacement of the file, which
// Windows would not rename over it: a prototype that is its own target has been read to its end
// by then, and a revision file too.
template <typename Base>
class WindowsFile : public Base {
 public:
  WindowsFile(Handle file, OpenHandles& openHandles, const std::optional<FileIdentity>& identity)
      : file_(std::move(file)), openHandles_(openHandles), identity_(identity) {
    if (identity) openHandles_.hold(file_, *identity);
  }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;
  ~WindowsFile() override { openHandles_.release(file_); }

  std::optional<std::size_t> Read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    if (::ReadFile(file_.get(), buffer, static_cast<DWORD>(std::min(size, largestRead)), &got, nullptr)) {
      return got;
    }
    // A pipe whose writer is gone, or a console closed, has simply ended.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
  }

  std::optional<FileIdentity> Identity() const override { return identity_; }

  std::optional<std::int64_t> ExamineFH() override {
    LARGE_INTEGER size{};
    if (::GetFileType(file_.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file_.get(), &size)) return std::nullopt;
    return size.QuadPart;
  }

  bool Seek(std::int64_t offset) override {
    LARGE_INTEGER where{};
    where.QuadPart = offset;
    return ::GetFileType(file_.get()) == FILE_TYPE_DISK && ::SetFilePointerEx(file_.get(), where, nullptr, FILE_BEGIN);
  }

 protected:
  OpenHandles& openHandles() const { return openHandles_; }

 private:
  Handle file_;
  OpenHandles& openHandles_;
  std::optional<FileIdentity> identity_;
};

using WindowsReadableFile = WindowsFile<ReadableFile>;

// A revision file and the lock of its run.
class WindowsLockedFile final : public WindowsFile<LockedFile> {
 public:
  WindowsLockedFile(Handle file, OpenHandles& openHandles, const FileIdentity& identity, PathLock lock,
                    std::string path, const StepsHook& hook)
      : WindowsFile(std::move(file), openHandles, identity),
        lock_(std::move(lock)),
        path_(std::move(path)),
        identity_(identity),
        hook_(hook) {}

  std::unique_ptr<PendingFile> BeginReplacement(Replacing how, OpenFailure& why) const override {
    return beginReplacement(path_, this->openHandles(), hook_, how, why, identity_);
  }

 private:
  PathLock lock_;
  std::string path_;
  FileIdentity identity_;
  const StepsHook& hook_;  // the system's, which outlives its files
};

// Opens an existing disk file for reading, tried again for a while when another program holds it
// without sharing its reading, as the rename is. A pipe or a device (CON, AUX, a serial port) is
// refused at once: it has no end that a size foretells, and a read of it may wait for ever while
// the run holds its lock. Invalid when it does not open.
Handle openForReading(const std::string& path, DWORD access, const WindowsOptions& options) {
  const auto wide = systemPathOf(path);
  if (!wide) return Handle();
  Handle file;
  retryWhileHeld(
      [&] {
        file = Handle(
            ::CreateFileW(wide->c_str(), access, shareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file.valid();
      },
      {ERROR_SHARING_VIOLATION},
      [&] {
        if (options.whileHeld) options.whileHeld(path);
      });
  if (file.valid() && ::GetFileType(file.get()) != FILE_TYPE_DISK) {
    ::SetLastError(ERROR_SUCCESS);
    return Handle();
  }
  return file;
}

bool isConsole(HANDLE handle, DWORD& mode) { return ::GetConsoleMode(handle, &mode) != 0; }

// Text for a console goes in as wide characters, whatever code page the console was left in.
bool writeConsole(HANDLE console, std::string_view text) {
  const auto wide = toWide(text);
  const std::wstring shown = wide ? *wide : std::wstring(text.begin(), text.end());
  for (std::wstring_view rest = shown; !rest.empty();) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 15));
    if (!::WriteConsoleW(console, rest.data(), piece, &written, nullptr) || written == 0) return false;
    rest.remove_prefix(written);
  }
  return true;
}

}  // namespace

ProgramArguments::ProgramArguments(int, char**) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                             &::LocalFree);
  for (int i = 1; wide && i < count; ++i) words_.push_back(toUtf8(wide.get()[i]));
  for (std::string& word : words_) pointers_.push_back(word.data());
}

WindowsSystem::WindowsSystem(WindowsOptions options)
    : options_(std::move(options)), openHandles_(std::make_unique<OpenHandles>()), output_(INVALID_HANDLE_VALUE) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  hasStandardOutput_ = output != nullptr && output != INVALID_HANDLE_VALUE;
  if (hasStandardOutput_) turnOnEscapes(output);
}

WindowsSystem::~WindowsSystem() {
  if (changedConsole_ != nullptr) ::SetConsoleMode(changedConsole_, consoleMode_);
  if (ownsOutput_) ::CloseHandle(output_);
}

void WindowsSystem::turnOnEscapes(void* output) {
  DWORD mode = 0;
  if (!isConsole(output, mode) || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return;
  if (!::SetConsoleMode(output, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return;
  changedConsole_ = output;
  consoleMode_ = mode;
}

std::unique_ptr<ReadableFile> WindowsSystem::Open(const std::string& path) {
  Handle file = openForReading(path, GENERIC_READ, options_);
  if (!file.valid()) return notOpened(path);
  const auto identity = identityOf(file.get());
  return std::make_unique<WindowsReadableFile>(std::move(file), *openHandles_, identity);
}

// A named mutex has no shared form: a run that only reads takes its turn like the others.
std::unique_ptr<LockedFile> WindowsSystem::OpenLocked(const std::string& path, LockMode, const LockWaitNotice& notice) {
  const auto wide = systemPathOf(path);
  if (!wide) return notOpened(path);
  // Waited for without a handle on the file, then opened: the file that the run before left. A
  // mutex tells no holder.
  LockRefusal refusal{};
  std::optional<PathLock> lock = PathLock::take(
      *wide,
      [&] {
        if (options_.beforeWaiting) options_.beforeWaiting(path);
      },
      [&] {
        if (notice) notice(std::nullopt);
      },
      refusal);
  if (!lock && refusal == LockRefusal::lockUnavailable) {
    whyNotOpened_ = {FileProblem::lockUnavailable};
    return nullptr;
  }
  if (!lock) return notOpened(path);
  Handle file = openForReading(path, GENERIC_READ, options_);
  const auto identity = file.valid() ? identityOf(file.get()) : std::nullopt;
  if (!identity) return notOpened(path);
  return std::make_unique<WindowsLockedFile>(std::move(file), *openHandles_, *identity, std::move(*lock), path,
                                             options_.steps);
}

std::unique_ptr<PendingFile> WindowsSystem::BeginReplacement(const std::string& path, Replacing how) {
  return beginReplacement(path, *openHandles_, options_.steps, how, whyNotOpened_, std::nullopt);
}

bool WindowsSystem::NamesNothing(const std::string& path) {
  const auto wide = systemPathOf(path);
  if (!wide) return true;
  if (::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = ::GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

bool WindowsSystem::SameFile(const std::string& first, const std::string& second) {
  const auto firstWide = systemPathOf(first);
  const auto secondWide = systemPathOf(second);
  if (!firstWide || !secondWide) return false;
  const auto a = informationAt(*firstWide);
  const auto b = informationAt(*secondWide);
  return a && b && identityFrom(*a) == identityFrom(*b);
}

std::nullptr_t WindowsSystem::notOpened(const std::string& path) {
  // A pipe opens, and is refused after: the system's last error is not why.
  const DWORD error = ::GetLastError();
  whyNotOpened_ = error == ERROR_SUCCESS ? OpenFailure{FileProblem::notRegularFile} : openFailureOf(error, path);
  return nullptr;
}

std::optional<ProgramResult> WindowsSystem::RunProgram(std::span<const std::string> arguments,
                                                       std::span<const std::string> environment) {
  return runProgram(arguments, environment);
}

std::vector<std::optional<ProgramResult>> WindowsSystem::RunPrograms(std::span<const ProgramCall> calls) {
  return runPrograms(calls);
}

namespace {

ClockData clockDataOf(const SYSTEMTIME& time) {
  return ClockData{.sec = time.wSecond,
                   .min = time.wMinute,
                   .hour = time.wHour,
                   .mday = time.wDay,
                   .month = time.wMonth,
                   .year = time.wYear};
}

}  // namespace

platform::DateStamp WindowsSystem::DateStamp() {
  // One reading of the clock in UTC, turned into local time by the zone's rules for that date, so
  // that the local fields and the offset describe the same moment.
  SYSTEMTIME utc{};
  ::GetSystemTime(&utc);
  SYSTEMTIME local{};
  if (::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == 0) local = utc;
  platform::DateStamp stamp =
      toDateStamp(clockDataOf(local), local.wMilliseconds / (millisecondsPerSecond / ticksPerSecond));
  stamp.utcOffset = utcOffsetOf(stamp, secondsSince1970(toDateStamp(clockDataOf(utc), 0)));
  return stamp;
}

std::optional<std::string> WindowsSystem::Environment(const char* name) {
  const auto wide = toWide(name);
  if (!wide || wide->empty()) return std::nullopt;
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return toUtf8(value);
    }
    value.resize(length);  // the room that it needs, its NUL included
  }
}

bool WindowsSystem::OpenLibrary(std::string_view, int) {
  // Everything the logic needs of a system library is in the C and C++ runtimes.
  return true;
}

std::size_t WindowsSystem::Write(std::string_view text) {
  if (output_ == INVALID_HANDLE_VALUE) {
    if (hasStandardOutput_) {
      output_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    } else {
      output_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
      if (output_ == INVALID_HANDLE_VALUE) throw ConsoleUnavailable();
      ownsOutput_ = true;
      turnOnEscapes(output_);
    }
  }
  DWORD mode = 0;
  if (isConsole(output_, mode) ? writeConsole(output_, text) : writeAll(output_, text)) return text.size();
  outputLost_ = true;
  return 0;
}

std::size_t WindowsSystem::WriteError(std::string_view text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return 0;
  DWORD mode = 0;
  return (isConsole(error, mode) ? writeConsole(error, text) : writeAll(error, text)) ? text.size() : 0;
}

std::pmr::memory_resource& WindowsSystem::Memory() {
  // The heap serves blocks of every size: large pages need a privilege that a build lacks.
  return *std::pmr::new_delete_resource();
}

}  // namespace quillet::platform
