#include "platform/windows/run_locks.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>

namespace quillet::platform {
namespace {

// How long a run waits for the lock before it says so, in milliseconds.
constexpr DWORD waitBeforeTelling = 1000;

// The full path of what `path` names, links followed, and in upper case, as Windows compares
// names; nullopt when it names nothing that opens.
std::optional<std::wstring> lockedName(const std::wstring& path) {
  const Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);
  }
  ::CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
  return name;
}

// The mutex's name: a hash of the path, since a name is at most MAX_PATH long. Two paths of the
// same hash only take turns that they need not take. Global, so that runs of every session of
// the machine (a service, a remote login) exclude each other.
std::wstring mutexNameFor(const std::wstring& name) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const wchar_t c : name) hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ULL;
  wchar_t tag[17];
  std::swprintf(tag, std::size(tag), L"%016llx", static_cast<unsigned long long>(hash));
  return std::wstring(L"Global\\quillet-revision-") + tag;
}

}  // namespace

void PathLock::Release::operator()(HANDLE mutex) const {
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

std::optional<PathLock> PathLock::take(const std::wstring& path, const std::function<void()>& beforeWaiting,
                                       const std::function<void()>& waitedLong) {
  const auto name = lockedName(path);
  if (!name) return std::nullopt;
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutexNameFor(*name).c_str());
  if (mutex == nullptr) return std::nullopt;
  // Abandoned: its holder ended without letting go (killed). Its files are whole, old or new.
  DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_TIMEOUT) {
    beforeWaiting();
    waited = ::WaitForSingleObject(mutex, waitBeforeTelling);
  }
  if (waited == WAIT_TIMEOUT) {
    waitedLong();
    waited = ::WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return std::nullopt;
  }
  return PathLock(mutex);
}

void RunLocks::hold(Handle& file, const FileIdentity& identity) { held_.push_back(Held{&file, identity}); }

void RunLocks::release(const Handle& file) {
  std::erase_if(held_, [&](const Held& held) { return held.file == &file; });
}

void RunLocks::letGo(const FileIdentity& file) {
  for (const Held& held : held_) {
    if (held.identity == file) held.file->close();
  }
}

}  // namespace quillet::platform
