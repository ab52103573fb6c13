/*
 * Serves the cache file system calls from maps held in memory, while the handles it gives out are
 * kernel handles to file objects on one device. A handle leads to a path in m_handles and the path
 * leads to a File in m_files, so contents are always looked up by the handle's present name. The
 * handle calls share one order: take m_lock, resolve the handle, let Injected fail the call, then
 * touch the file. A call on an unknown handle therefore uses up no fault. Injected and Lookup take
 * no lock themselves and rely on the caller holding it.
 */
#include "driver/tests/fake_cache_file_system.h"

#include <algorithm>
#include <cstring>

namespace zv::test {

// m_vpb is a member that the opened file objects point to, so this object must outlive any use of
// their Vpb.
FakeCacheFileSystem::FakeCacheFileSystem(PDEVICE_OBJECT device) : m_device(device) {
  m_vpb.Flags = VPB_MOUNTED;
  m_vpb.RealDevice = device;
  m_vpb.DeviceObject = device;
}

FakeCacheFileSystem::~FakeCacheFileSystem() {
  for (PFILE_OBJECT file : m_objects) ObDereferenceObject(file);
}

// Adding a path again replaces its bytes but keeps its Id: the first file gets 100, the next 101,
// and a second AddFile of the first leaves it at 100. Id 0 means none given yet, as for a folder
// made by CreateFile.
void FakeCacheFileSystem::AddFile(const std::u16string& path, std::vector<BYTE> bytes) {
  std::lock_guard lk(m_lock);
  File& file = m_files[path];
  file.Bytes = std::move(bytes);
  if (file.Id == 0) file.Id = m_nextId++;
}

// The pointer stays good while files are added or renamed, since map nodes do not move. The lock
// covers just the lookup, not what the test does through the pointer.
FakeCacheFileSystem::File* FakeCacheFileSystem::Find(const std::u16string& path) {
  std::lock_guard lk(m_lock);
  auto it = m_files.find(path);
  return it == m_files.end() ? nullptr : &it->second;
}

void FakeCacheFileSystem::Fail(Call call, ULONG nth, NTSTATUS status) {
  std::lock_guard lk(m_lock);
  m_faults[call].push_back({nth, status});
}

std::vector<FakeCacheFileSystem::Open> FakeCacheFileSystem::Opens() const {
  std::lock_guard lk(m_lock);
  return m_opens;
}

// Entries stay in m_handles after a handle is closed, so each one is tried by referencing it, and
// the ones that still resolve are counted.
size_t FakeCacheFileSystem::OpenHandles() const {
  std::lock_guard lk(m_lock);
  size_t n = 0;
  for (const auto& [handle, path] : m_handles) {
    PVOID object = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &object, nullptr))) {
      ObDereferenceObject(object);
      ++n;
    }
  }
  return n;
}

NTSTATUS FakeCacheFileSystem::Injected(Call call) {
  NTSTATUS result = STATUS_SUCCESS;
  // Every pending fault counts down on every call of its kind, so several can be set at once. With
  // {1, A} and {3, B} the first call returns A, the second succeeds and the third returns B. A
  // countdown of 0 is spent and is passed over.
  for (auto& [countdown, status] : m_faults[call]) {
    if (countdown != 0 && --countdown == 0) result = status;
  }
  return result;
}

FakeCacheFileSystem::File* FakeCacheFileSystem::Lookup(HANDLE handle) {
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) return nullptr;
  auto file = m_files.find(it->second);
  return file == m_files.end() ? nullptr : &file->second;
}

NTSTATUS FakeCacheFileSystem::CreateFile(CacheOpenKind kind, std::u16string_view path, PDEVICE_OBJECT deviceHint,
                                         PHANDLE handle) {
  // m_lock is not recursive, so the hook has to run before it is taken to be able to call AddFile
  // or Find.
  if (BeforeOpen) BeforeOpen(kind);
  std::lock_guard lk(m_lock);
  // Recorded ahead of the checks, so Opens also lists the opens that fail.
  m_opens.push_back({kind, std::u16string(path), deviceHint});
  if (NTSTATUS s = Injected(Call::Create); !NT_SUCCESS(s)) return s;
  if (kind == CacheOpenKind::Folder) {
    // Opening a folder creates it when missing and leaves an existing one as it is; the other
    // kinds need the path to exist.
    m_files.try_emplace(std::u16string(path));
  } else if (m_files.find(std::u16string(path)) == m_files.end()) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  PFILE_OBJECT file = zvnt::CreateFileObject(m_device);
  if (file == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // All opens share one VPB, so RemoveMedia shows at once through file objects opened earlier.
  file->Vpb = &m_vpb;
  const NTSTATUS status = zvnt::ObCreateHandle(file, handle);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(file);
    return status;
  }
  m_objects.push_back(file);
  m_handles[*handle] = std::u16string(path);
  // The Id is taken at open and does not follow the name. If the file is renamed away and another
  // is added under the old path, a handle still on that path reads the new bytes but reports the
  // old Id.
  m_handleIds[*handle] = m_files[std::u16string(path)].Id;
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::ReadFile(HANDLE handle, LONGLONG offset, PVOID buffer, ULONG length,
                                       ULONG* transferred) {
  std::lock_guard lk(m_lock);
  *transferred = 0;
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::Read); !NT_SUCCESS(s)) return s;
  // The cast turns a negative offset into a huge one, which also ends here. For a 10-byte file,
  // offset 10 is the end, while offset 8 with length 4 reads 2 bytes.
  if (static_cast<ULONGLONG>(offset) >= file->Bytes.size()) return STATUS_END_OF_FILE;
  const size_t n = std::min<size_t>(length, file->Bytes.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, file->Bytes.data() + offset, n);
  *transferred = static_cast<ULONG>(n);
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::WriteFile(HANDLE handle, LONGLONG offset, const void* buffer, ULONG length,
                                        ULONG* transferred) {
  std::lock_guard lk(m_lock);
  *transferred = 0;
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::Write); !NT_SUCCESS(s)) return s;
  // A write past the end fills the gap with zeros: 4 bytes at offset 20 of a 10-byte file make it
  // 24 bytes long.
  if (file->Bytes.size() < static_cast<size_t>(offset) + length) file->Bytes.resize(static_cast<size_t>(offset) + length);
  std::memcpy(file->Bytes.data() + offset, buffer, length);
  *transferred = length;
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::QueryBasicInformation(HANDLE handle, CacheFileBasicInfo* info) {
  std::lock_guard lk(m_lock);
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::QueryBasic); !NT_SUCCESS(s)) return s;
  *info = file->Basic;
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::QueryIdentity(HANDLE handle, ULONGLONG* fileId, LONGLONG* changeTime) {
  std::lock_guard lk(m_lock);
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::QueryIdentity); !NT_SUCCESS(s)) return s;
  *fileId = m_handleIds[handle];
  *changeTime = file->Basic.ChangeTime;
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::SetBasicInformation(HANDLE handle, const CacheFileBasicInfo& info) {
  std::lock_guard lk(m_lock);
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::SetBasic); !NT_SUCCESS(s)) return s;
  file->Basic.FileAttributes = info.FileAttributes;  // -1 times freeze, they set nothing
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::QueryEndOfFile(HANDLE handle, LONGLONG* endOfFile) {
  std::lock_guard lk(m_lock);
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::QueryEndOfFile); !NT_SUCCESS(s)) return s;
  *endOfFile = static_cast<LONGLONG>(file->Bytes.size());
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::Rename(HANDLE handle, std::u16string_view target) {
  std::lock_guard lk(m_lock);
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::Rename); !NT_SUCCESS(s)) return s;
  const std::u16string to(target);
  // An existing target is never replaced, and renaming a file to its own name collides too.
  if (m_files.count(to) != 0) return STATUS_OBJECT_NAME_COLLISION;
  // Moving the node rather than copying the File keeps pointers from Find valid. Just this handle
  // learns the new name; other handles on the old path keep looking there.
  auto node = m_files.extract(it->second);
  node.key() = to;
  m_files.insert(std::move(node));
  it->second = to;
  return STATUS_SUCCESS;
}

NTSTATUS FakeCacheFileSystem::QueryWriters(HANDLE handle, std::u16string_view, CacheFileWriters* writers) {
  std::lock_guard lk(m_lock);
  File* file = Lookup(handle);
  if (file == nullptr) return STATUS_INVALID_HANDLE;
  if (NTSTATUS s = Injected(Call::QueryWriters); !NT_SUCCESS(s)) return s;
  *writers = file->Writers;
  return STATUS_SUCCESS;
}

}  // namespace zv::test
