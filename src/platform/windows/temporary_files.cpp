#include "platform/windows/temporary_files.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <mutex>
#include <random>

namespace quillet::platform {
namespace {

// The program's one section for renames. A slim lock needs no destructor, so the process can end
// while the handler holds it.
SRWLOCK renames = SRWLOCK_INIT;

// Runs on a thread of its own. Taken and never given back: the program ends at the next handler,
// the system's, at a moment when every temporary file is marked for deletion or renamed.
BOOL WINAPI waitForRenames(DWORD) {
  ::AcquireSRWLockExclusive(&renames);
  return FALSE;
}

}  // namespace

std::wstring temporaryName() {
  static constexpr wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(letters) - 2);
  std::wstring name = L".quillet-";
  for (int i = 0; i < 8; ++i) name += letters[pick(random)];
  return name;
}

std::wstring fixedNameFor(const std::wstring& name) {
  std::uint32_t hash = 2166136261U;  // FNV-1a over the UTF-16 units: a short, fixed-length tag
  for (const wchar_t c : name) hash = (hash ^ static_cast<std::uint16_t>(c)) * 16777619U;
  wchar_t tag[9];
  std::swprintf(tag, std::size(tag), L"%08x", static_cast<unsigned>(hash));
  return std::wstring(L".quillet-") + tag;
}

RenameSection::RenameSection() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(waitForRenames, TRUE); });
  ::AcquireSRWLockExclusive(&renames);
}

RenameSection::~RenameSection() { ::ReleaseSRWLockExclusive(&renames); }

}  // namespace quillet::platform
