#include "platform/windows/pending_files.h"

// windows.h first: the other Windows headers need its definitions.
#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <optional>
#include <span>

#include "platform/content_progress.h"
#include "platform/replacement.h"
#include "platform/temporary_names.h"
#include "platform/windows/self_deleting_file.h"

namespace quillet::platform {
namespace {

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

// The file that a replacement replaces, as it was found, and a handle open for reading it when
// the user may: to compare the new content with, and to copy its rights and attributes from.
class OldFile {
 public:
  // `identity`: nullopt when the name holds nothing yet.
  OldFile(Handle content, std::optional<FileIdentity> identity) : content_(std::move(content)), identity_(identity) {}

  const std::optional<FileIdentity>& identity() const { return identity_; }
  bool readable() const { return content_.valid(); }

  std::optional<std::int64_t> size() const {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(content_.get(), &size) ? std::optional<std::int64_t>(size.QuadPart) : std::nullopt;
  }

  // Bytes from `offset` on: as many as one read gives, 0 at the end or on a failure.
  std::size_t readAt(std::int64_t offset, std::span<char> buffer) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(content_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, &at)) return 0;
    return got;
  }

  // The old file's rights (its DACL, inherited or its own) and its attributes, as far as they
  // can be read and set, given to the file open at `to`; the owner is the creator's, as Windows
  // gives it. Without an old file, the new one gets plain attributes (it was made hidden).
  void giveAttributesTo(HANDLE to) const {
    FILE_BASIC_INFO attributes{};
    attributes.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!readable()) {
      ::SetFileInformationByHandle(to, FileBasicInfo, &attributes, sizeof attributes);
      return;
    }
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(content_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr,
                          &descriptor) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      ::GetSecurityDescriptorControl(descriptor, &control, &revision);
      const SECURITY_INFORMATION inherited = (control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                                : UNPROTECTED_DACL_SECURITY_INFORMATION;
      ::SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inherited, nullptr, nullptr, acl, nullptr);
      ::LocalFree(descriptor);
    }
    FILE_BASIC_INFO basic{};
    if (::GetFileInformationByHandleEx(content_.get(), FileBasicInfo, &basic, sizeof basic)) {
      const DWORD kept = basic.FileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
      if (kept != 0) attributes.FileAttributes = kept;
    }
    ::SetFileInformationByHandle(to, FileBasicInfo, &attributes, sizeof attributes);
  }

  // Closes this replacement's handle, before the rename: Windows refuses to rename over a file
  // that this system holds open.
  void close() { content_.close(); }

 private:
  Handle content_;
  std::optional<FileIdentity> identity_;
};

// The steps of a replacement by a rename in the file's directory: the new file is a
// SelfDeletingFile beside the old one, renamed over it.
class RenamingSteps final : public ReplacementSteps {
 public:
  // `onlyOver`: the file that the path must still name alone when the new file is renamed over it.
  RenamingSteps(Place place, OldFile old, OpenHandles& openHandles, std::optional<FileIdentity> onlyOver)
      : openHandles_(openHandles), place_(std::move(place)), onlyOver_(onlyOver), old_(std::move(old)) {}

  bool OldReadable() const override { return old_.readable(); }
  std::optional<std::int64_t> OldSizeFound() const override { return old_.size(); }
  std::optional<std::int64_t> OldSizeNow() const override { return old_.size(); }
  std::size_t ReadOld(std::int64_t offset, std::span<char> buffer) override { return old_.readAt(offset, buffer); }

  std::optional<OpenFailure> MakeNew() override {
    temporary_ = SelfDeletingFile::create(place_.directory, place_.name);
    if (!temporary_) return openFailureOf(::GetLastError(), {});
    return std::nullopt;
  }

  // Made and closed at once: a file marked for deletion, which the system removes as it closes.
  std::optional<OpenFailure> RehearseMaking() override {
    std::optional<OpenFailure> why = MakeNew();
    temporary_.reset();
    return why;
  }

  bool WriteNew(std::string_view bytes) override { return writeAll(temporary_->handle(), bytes); }

  bool FlushNew() override { return ::FlushFileBuffers(temporary_->handle()) != 0; }

  std::optional<AccessAcl> GiveOldAttributes() override {
    old_.giveAttributesTo(temporary_->handle());
    return AccessAcl::keptOrNone;
  }

  // The run's lock is its path's, which holds over the rename.
  bool LockNew() override { return true; }

  bool NameHoldsOld() override { return !onlyOver_ || namesOnly(place_.directory + L"\\" + place_.name, *onlyOver_); }

  // No handle of this system may stay open on the old file, or Windows refuses the rename; the
  // name is looked at again before each try.
  bool PutInPlace(Guard guard) override {
    old_.close();
    if (old_.identity()) openHandles_.letGo(*old_.identity());
    return temporary_->renameOver([&] { return guard == Guard::none || NameHoldsOld(); });
  }

  // There is no directory to flush: NTFS keeps the rename in its log, which a flush of a file of
  // the volume commits to disk.
  bool FlushName() override { return ::FlushFileBuffers(temporary_->handle()) != 0; }

 private:
  OpenHandles& openHandles_;
  Place place_;
  std::optional<FileIdentity> onlyOver_;
  OldFile old_;
  std::optional<SelfDeletingFile> temporary_;  // closed first: the system removes it, unless it was renamed
};

// The steps of writing an existing device or pipe in place, through the handle that found it: a
// pipe's server may offer one connection only, which a second open would not find. The content
// waits in a spool file that the system removes when it is closed; a rehearsal has none.
class InPlaceWriting final : public InPlaceSteps {
 public:
  InPlaceWriting(Handle device, Handle spool) : spool_(std::move(spool)), device_(std::move(device)) {}

  bool Spool(std::string_view bytes) override { return writeAll(spool_.get(), bytes); }

  // Open since the replacement began, on what is no disk file: none can be written half in place.
  std::optional<OpenFailure> OpenTarget() override { return std::nullopt; }

  bool WriteSpoolIntoTarget() override { return copyInto(device_.get()) && device_.close(); }

  void CloseTarget() override { device_ = Handle(); }

 private:
  bool copyInto(HANDLE to) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(spool_.get(), start, nullptr, FILE_BEGIN)) return false;
    return copySpool(
        [&](std::span<char> buffer) -> std::optional<std::size_t> {
          DWORD got = 0;
          if (!::ReadFile(spool_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            return std::nullopt;
          }
          return got;
        },
        [&](std::string_view bytes) { return writeAll(to, bytes); });
  }

  Handle spool_;
  Handle device_;  // the device or pipe written, until CloseTarget
};

// A spool file in the user's temporary directory, however long its path, removed by the system
// when it is closed.
Handle createSpool() {
  const auto directory = temporaryDirectory();
  if (!directory) return Handle();
  Handle spool;
  makeUnderFreeName(temporaryName(), [&](const std::string& name) {
    const std::wstring path = *directory + std::wstring(name.begin(), name.end());
    spool = Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (spool.valid()) return NameAttempt::made;
    return ::GetLastError() == ERROR_FILE_EXISTS ? NameAttempt::taken : NameAttempt::failed;
  });
  return spool;
}

enum class ExistingAccess {
  writing,         // open for writing
  heldByAnother,   // open for its attributes; another process's handle keeps writers out, which
                   // the rename waits for: the user may write it all the same
  attributesOnly,  // open for its attributes: the file's own rights let the user not write it
};

// What a path names, links followed, opened once: a pipe's server may offer a single connection.
struct ExistingFile {
  Handle handle;
  ExistingAccess access;
};

// Opens what `path` names for writing where the user may write it, and for its attributes
// otherwise. Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open, and is not replaced.
// The handle is invalid, with the last error set, when nothing opens.
ExistingFile openExisting(const std::wstring& path) {
  Handle writing(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_DATA, shareAll, nullptr, OPEN_EXISTING,
                               0, nullptr));
  if (writing.valid()) return {std::move(writing), ExistingAccess::writing};
  const ExistingAccess access =
      ::GetLastError() == ERROR_SHARING_VIOLATION ? ExistingAccess::heldByAnother : ExistingAccess::attributesOnly;
  return {Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, 0, nullptr)),
          access};
}

// Whether the user may replace the existing file: not read-only, and one to write.
bool mayReplace(const ExistingFile& existing) {
  FILE_BASIC_INFO basic{};
  return existing.access != ExistingAccess::attributesOnly &&
         ::GetFileInformationByHandleEx(existing.handle.get(), FileBasicInfo, &basic, sizeof basic) &&
         (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// Whether `path`, a path as systemPathOf gives it, names the null device, by any of its
// spellings ("NUL", "nul.txt", "C:\\x\\NUL", "\\\\.\\NUL").
bool isNullDevice(const std::wstring& path) {
  return ::CompareStringOrdinal(path.c_str(), -1, L"\\\\.\\NUL", -1, TRUE) == CSTR_EQUAL;
}

// What beginReplacement was asked, for the steps that it begins.
struct Begun {
  const std::string& path;  // as it was given
  OpenHandles& openHandles;
  const StepsHook& hook;
  Replacing how;
  const std::optional<FileIdentity>& onlyOver;
};

std::unique_ptr<PendingFile> replaceExisting(ExistingFile existing, const std::wstring& path, const Begun& begun,
                                             OpenFailure& why) {
  const auto& [given, openHandles, hook, how, onlyOver] = begun;
  const DWORD type = ::GetFileType(existing.handle.get());
  if (type != FILE_TYPE_DISK && (onlyOver || (type != FILE_TYPE_PIPE && !isNullDevice(path)))) {
    // A device that is not NUL (the console, a serial port, a printer) is no place for generated
    // text, and writing it could wait for ever while the run holds its lock.
    why = {FileProblem::notRegularFile};
    return nullptr;
  }
  if (type != FILE_TYPE_DISK) {
    if (existing.access != ExistingAccess::writing) {
      why = {FileProblem::permissionDenied};
      return nullptr;
    }
    Handle spool;
    if (how == Replacing::forReal && !(spool = createSpool()).valid()) {
      why = {};
      return nullptr;
    }
    return replacementInPlace<InPlaceWriting>({given, how, Guard::none, hook}, std::move(existing.handle),
                                              std::move(spool));
  }
  const auto finalPath = finalPathOf(existing.handle.get());
  auto place = finalPath ? placeOf(*finalPath) : std::nullopt;
  const auto identity = identityOf(existing.handle.get());
  if (onlyOver && !namesOnly(*finalPath, *onlyOver)) {
    why = {};
    return nullptr;
  }
  if (!place || !identity || !mayReplace(existing)) {
    why = {FileProblem::permissionDenied};
    return nullptr;
  }
  Handle oldContent(::CreateFileW(finalPath->c_str(), GENERIC_READ | READ_CONTROL, shareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (oldContent.valid() && identityOf(oldContent.get()) != identity) oldContent = Handle();
  const Guard guard = onlyOver ? Guard::nameHoldsOld : Guard::none;
  return replacementByRename<RenamingSteps>({given, how, guard, hook}, std::move(*place),
                                            OldFile(std::move(oldContent), identity), openHandles, onlyOver);
}

}  // namespace

std::unique_ptr<PendingFile> beginReplacement(const std::string& path, OpenHandles& openHandles, const StepsHook& hook,
                                              Replacing how, OpenFailure& why,
                                              const std::optional<FileIdentity>& onlyOver) {
  const auto wide = systemPathOf(path);
  if (!wide || wide->empty()) {
    why = {FileProblem::noSuchFile};
    return nullptr;
  }
  if (ExistingFile existing = openExisting(*wide); existing.handle.valid()) {
    return replaceExisting(std::move(existing), *wide, {path, openHandles, hook, how, onlyOver}, why);
  }
  if (const DWORD error = ::GetLastError(); onlyOver || error != ERROR_FILE_NOT_FOUND) {
    why = openFailureOf(error, path);
    return nullptr;
  }
  auto place = placeOf(*wide);
  if (!place) {
    why = {FileProblem::notRegularFile};
    return nullptr;
  }
  return replacementByRename<RenamingSteps>({path, how, Guard::none, hook}, std::move(*place),
                                            OldFile(Handle(), std::nullopt), openHandles, std::nullopt);
}

}  // namespace quillet::platform
