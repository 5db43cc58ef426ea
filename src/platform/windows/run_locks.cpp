#include "platform/windows/run_locks.h"

// windows.h (by run_locks.h) first: the other Windows headers need its definitions.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <memory>

#include "text/fnv1a.h"

namespace quillet::platform {
namespace {

// How long a run waits for the lock before it says so, in milliseconds.
constexpr DWORD waitBeforeTelling = 1000;

// The full path of what `path` names, links followed, and in upper case, as Windows compares
// names; nullopt when it names nothing that opens.
std::optional<std::wstring> lockedName(const std::wstring& path) {
  const Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  auto name = finalPathOf(file.get());
  if (!name) return std::nullopt;
  ::CharUpperBuffW(name->data(), static_cast<DWORD>(name->size()));
  return name;
}

std::wstring textOf(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring copy(text);
  ::LocalFree(text);
  return copy;
}

// The name of the user's mutex for the file of the locked name `name`. The path is there as a
// hash, since a name is at most MAX_PATH long: two paths of the same hash only take turns that
// they need not take. Global, so that the user's runs in every session of the machine (a
// service, a remote login) exclude each other.
std::wstring mutexNameOf(const std::wstring& name, PSID user) {
  const auto hash = text::fnv1a<std::uint64_t>(std::wstring_view(name));
  wchar_t tag[2 * sizeof hash + 1];  // its hexadecimal digits and the terminating null
  std::swprintf(tag, std::size(tag), L"%016llx", static_cast<unsigned long long>(hash));
  return L"Global\\quillet-revision-" + textOf(user) + L"-" + tag;
}

// This process's user, as its token tells it; empty when it cannot be learnt.
std::vector<std::byte> userSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  std::vector<std::byte> copy(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
  return copy;
}

// A security descriptor that makes `user` the owner and grants the user alone every right.
class UserOnly {
 public:
  explicit UserOnly(PSID user) {
    explicitAccess_.grfAccessPermissions = MUTEX_ALL_ACCESS;
    explicitAccess_.grfAccessMode = SET_ACCESS;
    explicitAccess_.grfInheritance = NO_INHERITANCE;
    explicitAccess_.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    explicitAccess_.Trustee.TrusteeType = TRUSTEE_IS_USER;
    explicitAccess_.Trustee.ptstrName = static_cast<LPWSTR>(user);
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &explicitAccess_, nullptr, &acl) != ERROR_SUCCESS) return;
    acl_.reset(acl);
    valid_ = ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             ::SetSecurityDescriptorOwner(&descriptor_, user, FALSE) &&
             ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
  }
  UserOnly(const UserOnly&) = delete;
  UserOnly& operator=(const UserOnly&) = delete;

  SECURITY_ATTRIBUTES* attributes() {
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    return valid_ ? &attributes_ : nullptr;
  }

 private:
  struct Free {
    void operator()(PACL acl) const { ::LocalFree(acl); }
  };
  EXPLICIT_ACCESS_W explicitAccess_{};
  std::unique_ptr<ACL, Free> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// Whether `user` owns the object `handle`.
bool ownedBy(HANDLE handle, PSID user) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool owned = owner != nullptr && ::EqualSid(owner, user);
  ::LocalFree(descriptor);
  return owned;
}

// The user's mutex of the file: made, or opened when the user made it before. Null when it is
// neither (another kind of object under the name, or another user's).
HANDLE userMutex(const std::wstring& name) {
  std::vector<std::byte> user = userSid();
  if (user.empty()) return nullptr;
  UserOnly security(user.data());
  if (security.attributes() == nullptr) return nullptr;
  const HANDLE mutex = ::CreateMutexW(security.attributes(), FALSE, mutexNameOf(name, user.data()).c_str());
  if (mutex == nullptr) return nullptr;
  if (::GetLastError() == ERROR_ALREADY_EXISTS && !ownedBy(mutex, user.data())) {
    ::CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

}  // namespace

std::wstring lockNameFor(const std::wstring& path) {
  const auto name = lockedName(path);
  std::vector<std::byte> user = userSid();
  return name && !user.empty() ? mutexNameOf(*name, user.data()) : std::wstring();
}

void PathLock::Release::operator()(HANDLE mutex) const {
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

std::optional<PathLock> PathLock::take(const std::wstring& path, const std::function<void()>& beforeWaiting,
                                       const std::function<void()>& waitedLong, LockRefusal& refusal) {
  refusal = LockRefusal::noDiskFile;
  const auto name = lockedName(path);
  if (!name) return std::nullopt;
  refusal = LockRefusal::lockUnavailable;
  const HANDLE mutex = userMutex(*name);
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

void OpenHandles::hold(Handle& file, const FileIdentity& identity) { held_.push_back(Held{&file, identity}); }

void OpenHandles::release(const Handle& file) {
  std::erase_if(held_, [&](const Held& held) { return held.file == &file; });
}

void OpenHandles::letGo(const FileIdentity& file) {
  for (const Held& held : held_) {
    if (held.identity == file) held.file->close();
  }
}

}  // namespace quillet::platform
