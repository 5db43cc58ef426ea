#include "platform/windows/self_deleting_file.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/temporary_names.h"

namespace quillet::platform {
namespace {

// FileRenameInfoEx (Windows 10 1607), by its number: MinGW-w64's headers declare it only for a
// _WIN32_WINNT that no release of Windows has.
constexpr auto fileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The program's one section for renames. A slim lock needs no destructor, so the process can end
// while the handler holds it.
SRWLOCK renames = SRWLOCK_INIT;

// Runs on a thread of its own. Taken and never given back: the program ends at the next handler,
// the system's, at a moment when every temporary file is marked for deletion or renamed.
BOOL WINAPI waitForRenames(DWORD) {
  ::AcquireSRWLockExclusive(&renames);
  return FALSE;
}

enum class OnClose { remove, keep };

bool setOnClose(HANDLE file, OnClose onClose) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = onClose == OnClose::remove ? TRUE : FALSE;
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
bool renameByHandle(HANDLE file, std::vector<std::byte>& request) {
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

}  // namespace

std::optional<SelfDeletingFile> SelfDeletingFile::create(const std::wstring& directory, const std::wstring& name) {
  Handle file;
  const bool made = makeUnderFreeName(fixedTemporaryName<wchar_t>(name), [&](const std::string& free) {
    const std::wstring path = directory + L"\\" + std::wstring(free.begin(), free.end());
    // DELETE and WRITE_DAC for the rename and the old file's rights. Hidden, as the POSIX one is
    // by its dot, should a kill in the rename leave it; the commit gives it its attributes.
    file = Handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (file.valid()) return setOnClose(file.get(), OnClose::remove) ? NameAttempt::made : NameAttempt::failed;
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
      return NameAttempt::failed;
    }
    // A file that a killed run left can be removed; a live run's cannot (it shares no removal,
    // or is marked for deletion already).
    return error != ERROR_ACCESS_DENIED && ::DeleteFileW(path.c_str()) ? NameAttempt::leftRemoved : NameAttempt::taken;
  });
  if (!made) return std::nullopt;
  return SelfDeletingFile(std::move(file), directory + L"\\" + name);
}

// The file is unmarked for deletion only inside the section, and marked again when the rename
// fails. A scanner, an indexer or an editor that holds the old file open without sharing its
// removal makes the rename fail with a sharing violation or access denied while it looks.
bool SelfDeletingFile::renameOver(const std::function<bool()>& mayRename) {
  std::vector<std::byte> request = renameRequest(target_);
  bool refused = false;  // by mayRename, which no retry changes
  const bool renamed = retryWhileHeld(
      [&] {
        if (!mayRename()) {
          refused = true;
          ::SetLastError(ERROR_SUCCESS);
          return false;
        }
        const RenameSection section;
        if (!setOnClose(file_.get(), OnClose::keep)) return false;
        if (renameByHandle(file_.get(), request)) return true;
        const DWORD error = ::GetLastError();
        setOnClose(file_.get(), OnClose::remove);
        ::SetLastError(error);
        return false;
      },
      {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED});
  return renamed && !refused;
}

RenameSection::RenameSection() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(waitForRenames, TRUE); });
  ::AcquireSRWLockExclusive(&renames);
}

RenameSection::~RenameSection() { ::ReleaseSRWLockExclusive(&renames); }

}  // namespace quillet::platform
