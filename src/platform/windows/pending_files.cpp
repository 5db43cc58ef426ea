#include "platform/windows/pending_files.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/windows/temporary_files.h"

namespace quillet::platform {
namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t copySize = 64 * 1024;
constexpr int nameAttempts = 100;
// A scanner, an indexer or an editor that holds the old file open without sharing its removal
// makes the rename fail for as long as it looks: usually some milliseconds. The rename is tried
// again for about two seconds, each wait longer than the one before, before it counts as failed.
constexpr int renameAttempts = 12;
constexpr DWORD firstRenameWait = 1;
// FileRenameInfoEx (Windows 10 1607), by its number: MinGW-w64's headers declare it only for a
// _WIN32_WINNT that no release of Windows has.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// A path as the directory that holds it and its name there.
struct Place {
  std::wstring directory;  // without a separator at its end
  std::wstring name;
};

std::optional<Place> placeOf(const std::wstring& path) {
  const auto separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator + 1 == path.size()) return std::nullopt;
  return Place{path.substr(0, separator), path.substr(separator + 1)};
}

// The full path of the file open at `file`, with every link that led to it followed.
std::optional<std::wstring> finalPathOf(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length);
  }
}

std::optional<std::wstring> fullPathOf(const std::wstring& path) {
  const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring full(length, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return std::nullopt;
  full.resize(written);
  return full;
}

bool markForDeletion(HANDLE file, bool mark) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = mark ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// The request to rename a file to `target`: made before the file is unmarked for deletion, since
// memory that runs out in the rename's moment would leave the file behind.
std::vector<std::byte> renameRequest(const std::wstring& target) {
  const std::size_t nameBytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = new (buffer.data()) FILE_RENAME_INFO{};
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, target.data(), nameBytes);
  return buffer;
}

// Renames the file open at `file` (opened with DELETE access) as `request` says, over a file
// there. With POSIX semantics first, which replace a file that others hold open (a reader that
// shares its removal); the plain rename of older systems, of FAT and of Wine, where those
// semantics are unknown.
bool renameOver(HANDLE file, std::vector<std::byte>& request) {
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(request.data());
  const auto size = static_cast<DWORD>(request.size());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  if (::SetFileInformationByHandle(file, fileRenameInfoEx, rename, size)) return true;
  const DWORD error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  rename->Flags = 0;
  rename->ReplaceIfExists = TRUE;
  return ::SetFileInformationByHandle(file, FileRenameInfo, rename, size) != 0;
}

// Whether a failed rename may succeed when tried again: another process holds the old file.
bool heldByAnother(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

// Content that replaces a regular file, or creates one, by a rename in its directory.
class AtomicReplacement final : public PendingFile {
 public:
  AtomicReplacement(Place place, Handle oldContent, std::optional<FileIdentity> old, RunLocks& locks)
      : locks_(locks), place_(std::move(place)), oldContent_(std::move(oldContent)), old_(old) {}

  // Makes the temporary file; false when none can be made. It is first made under the name fixed
  // for the file, which a run killed in its rename left: such a file is removed first, and one
  // that a live run holds is stepped round.
  bool create() {
    std::wstring name = fixedNameFor(place_.name);
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
      const std::wstring path = place_.directory + L"\\" + name;
      // No sharing of its removal: while a run lives, no other run can take its file for one
      // that a killed run left. DELETE and WRITE_DAC for the rename and the old file's rights.
      temporary_ = Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                                        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (temporary_.valid()) return markForDeletion(temporary_.get(), true);
      const DWORD error = ::GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) return false;
      // A file that a killed run left can be removed; a live run's cannot (it shares no
      // removal, or is marked for deletion already).
      if (error == ERROR_ACCESS_DENIED || !::DeleteFileW(path.c_str())) name = temporaryName();
    }
    return false;
  }

  bool HasOldContent() const override { return oldContent_.valid(); }

  bool Match(std::string_view bytes) override {
    if (!sameAsOld_) return false;
    sameAsOld_ = oldContinuesWith(bytes);
    matched_ += static_cast<std::int64_t>(bytes.size());
    return sameAsOld_;
  }

  bool MatchedWhole() override {
    if (!sameAsOld_ || writing_) return false;
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(oldContent_.get(), &size) && size.QuadPart == matched_;
  }

  bool Write(std::string_view bytes) override {
    writing_ = true;
    failed_ = failed_ || !writeAll(temporary_.get(), bytes);
    return !failed_;
  }

  bool InPlace() const override { return false; }

  CommitResult Commit() override {
    if (failed_) return CommitResult::notWritten;
    if (MatchedWhole()) return CommitResult::unchanged;
    if (!::FlushFileBuffers(temporary_.get())) return CommitResult::notWritten;
    keepAttributes();
    // No handle of this system may stay open on the old file, or Windows refuses the rename.
    oldContent_.close();
    if (old_) locks_.letGo(*old_);
    if (!rename()) return CommitResult::notWritten;
    // There is no directory to flush: NTFS keeps the rename in its log, which a flush of a file
    // of the volume commits to disk.
    return ::FlushFileBuffers(temporary_.get()) ? CommitResult::replaced : CommitResult::notWritten;
  }

 private:
  bool oldContinuesWith(std::string_view bytes) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(oldContent_.get(), &size) ||
        matched_ + static_cast<std::int64_t>(bytes.size()) > size.QuadPart) {
      return false;
    }
    if (!compared_) compared_ = std::make_unique_for_overwrite<char[]>(copySize);
    for (std::int64_t offset = matched_; !bytes.empty();) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      const auto want = static_cast<DWORD>(std::min(bytes.size(), copySize));
      if (!::ReadFile(oldContent_.get(), compared_.get(), want, &got, &at) || got == 0 ||
          std::memcmp(compared_.get(), bytes.data(), got) != 0) {
        return false;
      }
      bytes.remove_prefix(got);
      offset += got;
    }
    return true;
  }

  // The old file's rights (its DACL, inherited or its own) and its attributes, as far as they
  // can be read and set; the owner is the creator's, as Windows gives it.
  void keepAttributes() {
    if (!oldContent_.valid()) return;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(oldContent_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                          nullptr, &descriptor) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      ::GetSecurityDescriptorControl(descriptor, &control, &revision);
      const SECURITY_INFORMATION inherited = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                                : UNPROTECTED_DACL_SECURITY_INFORMATION;
      ::SetSecurityInfo(temporary_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inherited, nullptr, nullptr, acl,
                        nullptr);
      ::LocalFree(descriptor);
    }
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(oldContent_.get(), FileBasicInfo, &basic, sizeof basic)) {
      FILE_BASIC_INFO attributes{};
      attributes.FileAttributes = basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (attributes.FileAttributes == 0) attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      ::SetFileInformationByHandle(temporary_.get(), FileBasicInfo, &attributes, sizeof attributes);
    }
  }

  // The rename, tried again while another process holds the old file. The file is unmarked for
  // deletion only inside the section, and marked again when the rename fails.
  bool rename() {
    std::vector<std::byte> request = renameRequest(place_.directory + L"\\" + place_.name);
    DWORD wait = firstRenameWait;
    for (int attempt = 1;; ++attempt) {
      {
        const RenameSection section;
        if (!markForDeletion(temporary_.get(), false)) return false;
        if (renameOver(temporary_.get(), request)) return true;
        const DWORD error = ::GetLastError();
        markForDeletion(temporary_.get(), true);
        if (!heldByAnother(error) || attempt == renameAttempts) return false;
      }
      ::Sleep(wait);
      wait *= 2;
    }
  }

  RunLocks& locks_;
  Place place_;                      // where the file is, links followed
  Handle oldContent_;                // the old file open for reading, when the user may read it
  std::optional<FileIdentity> old_;  // the file replaced; nullopt when the name holds nothing yet
  Handle temporary_;
  bool writing_ = false;  // Write was called: the comparing is over
  bool failed_ = false;
  std::int64_t matched_ = 0;              // the bytes given to Match
  bool sameAsOld_ = oldContent_.valid();  // they are what the old file begins with
  std::unique_ptr<char[]> compared_;      // the old file's bytes, read to compare
};

// Content for an existing device, written into it in place at commit. Until then it waits in a
// spool file that the system removes when it is closed, so memory stays small however much
// there is, and a failure before commit leaves the device without any of it.
class InPlaceReplacement final : public PendingFile {
 public:
  InPlaceReplacement(std::wstring path, Handle spool) : path_(std::move(path)), spool_(std::move(spool)) {}

  // A device is never read to be compared: reading may take from it what is not there to stay.
  bool HasOldContent() const override { return false; }
  bool Match(std::string_view) override { return false; }
  bool MatchedWhole() override { return false; }

  bool Write(std::string_view bytes) override {
    failed_ = failed_ || !writeAll(spool_.get(), bytes);
    return !failed_;
  }

  bool InPlace() const override { return true; }

  CommitResult Commit() override {
    if (failed_) return CommitResult::notWritten;
    // Opened only now, and refused should the path name a disk file by now: writing a disk file
    // in place could leave it half written.
    Handle device(::CreateFileW(path_.c_str(), GENERIC_WRITE, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!device.valid() || ::GetFileType(device.get()) == FILE_TYPE_DISK) return CommitResult::notOpened;
    return copySpool(device.get()) && device.close() ? CommitResult::replaced : CommitResult::notWritten;
  }

 private:
  bool copySpool(HANDLE to) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(spool_.get(), start, nullptr, FILE_BEGIN)) return false;
    const auto buffer = std::make_unique_for_overwrite<char[]>(copySize);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(spool_.get(), buffer.get(), copySize, &got, nullptr)) return false;
      if (got == 0) return true;
      if (!writeAll(to, {buffer.get(), got})) return false;
    }
  }

  std::wstring path_;
  Handle spool_;
  bool failed_ = false;
};

// A spool file in the user's temporary directory, removed by the system when it is closed.
Handle createSpool() {
  wchar_t directory[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH) return Handle();
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    const std::wstring path = std::wstring(directory, length) + temporaryName();
    Handle spool(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (spool.valid() || ::GetLastError() != ERROR_FILE_EXISTS) return spool;
  }
  return Handle();
}

// Whether the user may replace the existing file: not read-only, and open for writing to the
// file's own rights. A sharing violation is another process's handle, which the rename waits for.
bool mayReplace(HANDLE existing, const std::wstring& path) {
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(existing, FileBasicInfo, &basic, sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return false;
  }
  const Handle writable(::CreateFileW(path.c_str(), FILE_WRITE_DATA, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  return writable.valid() || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

std::unique_ptr<PendingFile> replaceExisting(Handle existing, const std::wstring& path, RunLocks& locks) {
  if (::GetFileType(existing.get()) != FILE_TYPE_DISK) {
    Handle spool = createSpool();
    if (!spool.valid()) return nullptr;
    return std::make_unique<InPlaceReplacement>(path, std::move(spool));
  }
  const auto finalPath = finalPathOf(existing.get());
  const auto place = finalPath ? placeOf(*finalPath) : std::nullopt;
  const auto identity = identityOf(existing.get());
  if (!place || !identity || !mayReplace(existing.get(), *finalPath)) return nullptr;
  Handle oldContent(::CreateFileW(finalPath->c_str(), GENERIC_READ | READ_CONTROL, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (oldContent.valid() && identityOf(oldContent.get()) != identity) oldContent = Handle();
  auto replacement = std::make_unique<AtomicReplacement>(*place, std::move(oldContent), identity, locks);
  if (!replacement->create()) return nullptr;
  return replacement;
}

}  // namespace

std::unique_ptr<PendingFile> beginReplacement(const std::string& path, RunLocks& locks) {
  const auto wide = toWide(path);
  if (!wide || wide->empty()) return nullptr;
  // What the path names, links followed; without FILE_FLAG_BACKUP_SEMANTICS a directory does not
  // open, and is not replaced.
  Handle existing(::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (existing.valid()) return replaceExisting(std::move(existing), *wide, locks);
  if (::GetLastError() != ERROR_FILE_NOT_FOUND) return nullptr;
  const auto full = fullPathOf(*wide);
  const auto place = full ? placeOf(*full) : std::nullopt;
  if (!place) return nullptr;
  auto replacement = std::make_unique<AtomicReplacement>(*place, Handle(), std::nullopt, locks);
  if (!replacement->create()) return nullptr;
  return replacement;
}

}  // namespace quillet::platform
