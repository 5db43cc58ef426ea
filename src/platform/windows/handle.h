#pragma once

// A Win32 handle as a resource, and the conversions between the program's UTF-8 and the wide
// text of the API.

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system.h"

namespace quillet::platform {

// Every handle of the program lets others read, write and rename or remove the file: a run's own
// replacement renames over a revision file that it and its waiters hold open, and an editor or a
// build tool beside it goes on as it would without Quillet.
inline constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns one handle of a file, a pipe or a process, and closes it when destroyed.
class Handle {
 public:
  Handle() = default;
  // Takes `handle` as the call that made it returned it: INVALID_HANDLE_VALUE and null both mean
  // that there is none.
  explicit Handle(HANDLE handle) : handle_(handle == nullptr ? INVALID_HANDLE_VALUE : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Closes now; false when the system reports a failure.
  bool close() { return !valid() || ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Calls `attempt` until it succeeds, or fails (by the system's last error) for another reason than
// one of `heldErrors`: another process that holds the file, which a scanner, an indexer or an
// editor does for some milliseconds. Tried again for about two seconds, each wait longer than the
// one before, with `beforeWaiting` called before each wait. What the last attempt returned.
bool retryWhileHeld(const std::function<bool()>& attempt, std::initializer_list<DWORD> heldErrors,
                    const std::function<void()>& beforeWaiting = {});

// Writes all of `bytes` to a file or pipe, however many calls the system needs. False when any
// of them fails.
bool writeAll(HANDLE file, std::string_view bytes);

// The wide form of UTF-8 text; nullopt when it is not UTF-8, or holds a NUL (no file has such a
// name), since the API would see another name.
std::optional<std::wstring> toWide(std::string_view text);

// The UTF-8 form of wide text; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view text);

// The form of `path` (UTF-8) that the program hands the system: its full path, prefixed `\\?\`
// (`\\?\UNC\` for a share), which no length limit applies to, whatever the program's manifest
// and the machine's settings allow. A device (`\\.\NUL`, to which GetFullPathNameW maps "NUL"),
// a path that the user gave in such a form, and the empty path stay as they are. Nullopt where
// toWide gives none, or the path has no full form.
std::optional<std::wstring> systemPathOf(std::string_view path);

// The user's temporary directory, with its closing backslash, in the form that systemPathOf
// gives, however long it is; nullopt when the system tells none.
std::optional<std::wstring> temporaryDirectory();

// The full path of the file open at `file`, links followed, in its `\\?\` form; nullopt when
// the system tells none.
std::optional<std::wstring> finalPathOf(HANDLE file);

// Why `path` did not open, told by `error` (a GetLastError code): a missing file is told apart
// from a missing directory on the way, which is named as the path spells it.
OpenFailure openFailureOf(DWORD error, const std::string& path);

// Which file an open handle is: its volume and its number there.
std::optional<FileIdentity> identityOf(HANDLE file);
FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& information);

// What `path` names now, links followed, a directory too; nullopt when it names nothing that opens.
std::optional<BY_HANDLE_FILE_INFORMATION> informationAt(const std::wstring& path);

// Whether `path` names the file `identity` now, and by its only name: a replacement of another
// file, or of one name of several, would hand out its numbers a second time.
bool namesOnly(const std::wstring& path, const FileIdentity& identity);

}  // namespace quillet::platform
