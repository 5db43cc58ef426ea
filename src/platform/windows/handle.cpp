/*
 * Carries bytes, names and file identities across the Win32 API, whose counts are narrower than
 * size_t; the functions share no state and can be called in any order.
 */
#include "platform/windows/handle.h"

#include <algorithm>
#include <climits>

namespace quillet::platform {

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

}  // namespace quillet::platform
