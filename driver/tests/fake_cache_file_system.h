// An in-memory file system under a cache volume: files by full name, opened as kernel handles with file
// objects on one device, with chosen calls failing and the volume's media removable.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/cache_file_system.h"

namespace zv::test {

class FakeCacheFileSystem : public CCacheFileSystem {
 public:
  enum class Call { Create, Read, Write, QueryBasic, SetBasic, QueryEndOfFile, Rename, QueryWriters, QueryIdentity };
  struct Open {
    CacheOpenKind Kind;
    std::u16string Path;
    PDEVICE_OBJECT Hint;
  };
  struct File {
    std::vector<BYTE> Bytes;
    CacheFileWriters Writers{0, 0, 0600, 0, 0, 0755};
    CacheFileBasicInfo Basic{1, 2, 3, 4, 0x20};
    ULONGLONG Id = 0;  // the file index; a handle keeps the one its open found
  };

  // File objects are opened on `device`.
  explicit FakeCacheFileSystem(PDEVICE_OBJECT device);
  ~FakeCacheFileSystem() override;

  void AddFile(const std::u16string& path, std::vector<BYTE> bytes);
  File* Find(const std::u16string& path);
  // The nth call of that kind from now (1 = the next) fails with `status`.
  void Fail(Call call, ULONG nth, NTSTATUS status);
  void RemoveMedia() { m_vpb.Flags &= ~VPB_MOUNTED; }
  std::vector<Open> Opens() const;
  // Handles open now.
  size_t OpenHandles() const;
  // Called before each open is made, outside the file system's lock.
  std::function<void(CacheOpenKind)> BeforeOpen;

  NTSTATUS CreateFile(CacheOpenKind kind, std::u16string_view path, PDEVICE_OBJECT deviceHint,
                      PHANDLE handle) override;
  NTSTATUS ReadFile(HANDLE file, LONGLONG offset, PVOID buffer, ULONG length, ULONG* transferred) override;
  NTSTATUS WriteFile(HANDLE file, LONGLONG offset, const void* buffer, ULONG length, ULONG* transferred) override;
  NTSTATUS QueryBasicInformation(HANDLE file, CacheFileBasicInfo* info) override;
  NTSTATUS SetBasicInformation(HANDLE file, const CacheFileBasicInfo& info) override;
  NTSTATUS QueryEndOfFile(HANDLE file, LONGLONG* endOfFile) override;
  NTSTATUS Rename(HANDLE file, std::u16string_view target) override;
  NTSTATUS QueryWriters(HANDLE file, std::u16string_view folder, CacheFileWriters* writers) override;
  NTSTATUS QueryIdentity(HANDLE file, ULONGLONG* fileId, LONGLONG* changeTime) override;

 private:
  NTSTATUS Injected(Call call);
  File* Lookup(HANDLE handle);

  mutable std::mutex m_lock;
  PDEVICE_OBJECT m_device;
  VPB m_vpb{};
  std::map<std::u16string, File> m_files;
  std::map<HANDLE, std::u16string> m_handles;
  std::map<HANDLE, ULONGLONG> m_handleIds;
  ULONGLONG m_nextId = 100;
  std::vector<PFILE_OBJECT> m_objects;  // referenced until the end, so a pointer is never reused
  std::vector<Open> m_opens;
  std::map<Call, std::vector<std::pair<ULONG, NTSTATUS>>> m_faults;
};

}  // namespace zv::test
