#include "platform/windows/handle.h"

#include <winternl.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace quillet::platform {

bool retryWhileHeld(const std::function<bool()>& attempt, std::initializer_list<DWORD> heldErrors,
                    const std::function<void()>& beforeWaiting) {
  constexpr int attempts = 12;  // waits of 1, 2, 4 ... 1024 ms: about two seconds in all
  DWORD wait = 1;
  for (int tried = 1;; ++tried) {
    if (attempt()) return true;
    const DWORD error = ::GetLastError();
    if (tried == attempts || std::find(heldErrors.begin(), heldErrors.end(), error) == heldErrors.end()) return false;
    if (beforeWaiting) beforeWaiting();
    ::Sleep(wait);
    wait *= 2;
    ::SetLastError(error);
  }
}

bool writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile counts in a DWORD, so larger input goes in pieces: 2.5 GiB takes at least three
    // calls.
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
    // A success that wrote nothing counts as failure, or the loop might never end.
    if (!::WriteFile(file, bytes.data(), piece, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

OpenFailure openFailureOf(DWORD error, const std::string& path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_INVALID_NAME:  // a name that no file may have (a control character in it) names none
      return {FileProblem::noSuchFile};
    case ERROR_PATH_NOT_FOUND: {
      // The first directory on the way that names nothing.
      for (auto separator = path.find_first_of("\\/", 1); separator != std::string::npos;
           separator = path.find_first_of("\\/", separator + 1)) {
        const std::string directory = path.substr(0, separator);
        const auto wide = systemPathOf(directory);
        if (wide && ::GetFileAttributesW(wide->c_str()) == INVALID_FILE_ATTRIBUTES) {
          return {FileProblem::noSuchDirectory, directory};
        }
      }
      return {FileProblem::noSuchFile};
    }
    case ERROR_DIRECTORY: return {FileProblem::notADirectory};
    case ERROR_ACCESS_DENIED: {
      // A directory does not open as a file: the system calls it access denied.
      const auto wide = systemPathOf(path);
      const DWORD attributes = wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {FileProblem::notRegularFile};
      }
      return {FileProblem::permissionDenied};
    }
    case ERROR_WRITE_PROTECT: return {FileProblem::permissionDenied};
    case ERROR_CANT_RESOLVE_FILENAME: return {FileProblem::linkLoop};
    default: return {};
  }
}

std::optional<std::wstring> toWide(std::string_view text) {
  // Handled apart, since the API reports a length of zero as an error.
  if (text.empty()) return std::wstring();
  if (text.find('\0') != std::string_view::npos || text.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(text.size());
  // The first call only measures; with an explicit size, the length includes no terminating NUL.
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string toUtf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return std::string();
  const int size = static_cast<int>(text.size());
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

namespace {

// Text that a call writes into a buffer of the size it is given: `call(buffer, size)` returns the
// length of the text, or the size that the buffer needs (NUL included) when it is too small, or 0
// on a failure.
template <typename Call>
std::optional<std::wstring> textOfSize(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) return std::nullopt;
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length);
  }
}

// The name that the system keeps for the file open at `file`, as a `\\?\` path when it is one
// of a drive or a share: Wine's GetFinalPathNameByHandleW holds no name longer than MAX_PATH, the
// object's name has no such limit.
std::optional<std::wstring> objectPathOf(HANDLE file) {
  constexpr ULONG longestName = 32767;
  std::vector<std::byte> buffer(sizeof(OBJECT_NAME_INFORMATION) + (longestName + 1) * sizeof(wchar_t));
  ULONG size = 0;
  if (!NT_SUCCESS(
          ::NtQueryObject(file, ObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &size))) {
    return std::nullopt;
  }
  const UNICODE_STRING& name = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(buffer.data())->Name;
  std::wstring path(name.Buffer, name.Length / sizeof(wchar_t));
  // `\??\C:\...`, the system's own spelling of `\\?\C:\...`; a bare device's name is none.
  if (!path.starts_with(L"\\??\\")) return std::nullopt;
  path[1] = L'\\';
  return path;
}

// The system form of `wide`, as systemPathOf tells it.
std::optional<std::wstring> systemPathOfWide(std::wstring wide) {
  if (wide.empty() || wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\??\\")) return wide;
  auto full =
      textOfSize([&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(wide.c_str(), size, buffer, nullptr); });
  if (!full || full->starts_with(L"\\\\?\\") || full->starts_with(L"\\\\.\\")) return full;
  if (full->starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full->substr(2);
  return L"\\\\?\\" + *full;
}

}  // namespace

std::optional<std::wstring> systemPathOf(std::string_view path) {
  auto wide = toWide(path);
  if (!wide) return std::nullopt;
  return systemPathOfWide(std::move(*wide));
}

std::optional<std::wstring> temporaryDirectory() {
  // TMP, then TEMP, read here as GetTempPathW reads them: it gives no directory longer than
  // MAX_PATH. Where neither is set, its own answer serves.
  std::optional<std::wstring> directory;
  for (const wchar_t* name : {L"TMP", L"TEMP"}) {
    directory = textOfSize([&](wchar_t* buffer, DWORD size) { return ::GetEnvironmentVariableW(name, buffer, size); });
    if (directory) break;
  }
  if (!directory) directory = textOfSize([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); });
  if (directory) directory = systemPathOfWide(std::move(*directory));
  if (directory && !directory->ends_with(L'\\')) directory->push_back(L'\\');
  return directory;
}

std::optional<std::wstring> finalPathOf(HANDLE file) {
  auto path = textOfSize([&](wchar_t* buffer, DWORD size) {
    return ::GetFinalPathNameByHandleW(file, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  return path ? path : objectPathOf(file);
}

std::optional<FileIdentity> identityOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information)) return std::nullopt;
  return identityFrom(information);
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& information) {
  // Joins the halves: high 1 and low 2 give 0x100000002.
  return FileIdentity{information.dwVolumeSerialNumber,
                      (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationAt(const std::wstring& path) {
  const Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  return information;
}

bool namesOnly(const std::wstring& path, const FileIdentity& identity) {
  const auto information = informationAt(path);
  return information && identityFrom(*information) == identity && information->nNumberOfLinks == 1;
}

}  // namespace quillet::platform
