// What the change journal's tests start from: the driver fixture on the fake clock, a volume with drive letter
// G: and one without a letter, the open-file storage for entries, a keep list and a cache manager the test
// controls, and the journal itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/change_journal.h"
#include "driver/open_files_storage.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/fake_volume_device.h"
#include "driver/time_base.h"
#include "driver/volume_info.h"
#include "platform/nt/clock.h"

namespace zv::test {

// Only a broken journal makes a test wait this long.
inline constexpr auto kJournalPatience = std::chrono::seconds(60);

class FakeKeptProcesses : public CKeptProcesses {
 public:
  ULONG SlotCount() const override { return 32; }
  ULONG ProcessIdOfSlot(ULONG slot) const override { return ids[slot].load(); }
  std::atomic<ULONG> ids[32] = {};
};

class FakeCacheLink : public CJournalCacheLink {
 public:
  void SetIdlePeriods(ULONG periods) override {
    std::lock_guard<std::mutex> g(lock);
    idlePeriods.push_back(periods);
    changed.notify_all();
  }
  void CompareWithCaches(CFileEntry* entry) override {
    std::unique_lock<std::mutex> lk(lock);
    compared.push_back(entry);
    comparing = true;
    changed.notify_all();
    changed.wait_for(lk, kJournalPatience, [&] { return !hold; });
    comparing = false;
  }
  // The next comparison keeps the journal's thread until Release.
  void Hold() {
    std::lock_guard<std::mutex> g(lock);
    hold = true;
  }
  bool WaitUntilComparing() {
    std::unique_lock<std::mutex> lk(lock);
    return changed.wait_for(lk, kJournalPatience, [&] { return comparing; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(lock);
    hold = false;
    changed.notify_all();
  }
  // The idle periods set so far, once there are at least `n`.
  std::vector<ULONG> IdlePeriods(size_t n) {
    std::unique_lock<std::mutex> lk(lock);
    changed.wait_for(lk, kJournalPatience, [&] { return idlePeriods.size() >= n; });
    return idlePeriods;
  }

  std::mutex lock;
  std::condition_variable changed;
  std::vector<ULONG> idlePeriods;
  std::vector<CFileEntry*> compared;
  bool hold = false;
  bool comparing = false;
};

class JournalFixture : public DriverFixture {
 protected:
  static constexpr ULONG kSerial = 0x5EED0001;
  static constexpr ULONG kLetterlessSerial = 0x5EED0002;

  void SetUp() override {
    DriverFixture::SetUp();
    TimeBaseInitialize();
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
    hint = AddVolume(u"\\Device\\HarddiskVolume7", kSerial);
    letterlessHint = AddVolume(u"\\Device\\HarddiskVolume8", kLetterlessSerial);
    std::u16string link = u"\\??\\G:";
    std::u16string target = u"\\Device\\HarddiskVolume7";
    UNICODE_STRING l{USHORT(link.size() * 2), USHORT(link.size() * 2), link.data()};
    UNICODE_STRING t{USHORT(target.size() * 2), USHORT(target.size() * 2), target.data()};
    ASSERT_EQ(IoCreateSymbolicLink(&l, &t), STATUS_SUCCESS);
    journal = std::make_unique<CChangeJournal>(volumes, kept, cache);
    ASSERT_TRUE(journal->Initialize());
  }
  void TearDown() override {
    journal.reset();
    for (CFileEntry* e : entries) e->ReleaseRef();
    for (auto& d : devices) volumes.RemoveItem(d->Device());
    std::u16string link = u"\\??\\G:";
    UNICODE_STRING l{USHORT(link.size() * 2), USHORT(link.size() * 2), link.data()};
    IoDeleteSymbolicLink(&l);
    devices.clear();
    if (storage != nullptr) COpenFilesStorage::Destroy(storage);
    DriverFixture::TearDown();
  }

  USHORT AddVolume(std::u16string_view name, ULONG serial) {
    devices.push_back(std::make_unique<FakeVolumeDevice>(name, 1 << 20, 512, clock));
    const LONG h = volumes.AddItem(devices.back()->Device(), 0, serial, u"DATA", name);
    EXPECT_NE(h, NO_VOLUME_HINT);
    return static_cast<USHORT>(h);
  }

  // An open file on G: unless told otherwise; the test holds one reference.
  CFileEntry* NewFile(const std::u16string& name, ULONG nameHash, ULONGLONG fileId = 1, LONGLONG size = 4096,
                      LONGLONG lastWrite = 0x01D0000000000000LL) {
    return NewFileOn(hint, kSerial, name, nameHash, fileId, size, lastWrite);
  }
  CFileEntry* NewFileOn(USHORT volumeHint, ULONG serial, const std::u16string& name, ULONG nameHash,
                        ULONGLONG fileId = 1, LONGLONG size = 4096, LONGLONG lastWrite = 0x01D0000000000000LL) {
    CFileEntry* e = storage->fdAllocItem(&stream.File);
    EXPECT_NE(e, nullptr);
    e->SetName(MakeName(name.c_str()));
    e->SetIdentity(nameHash, fileId, lastWrite, size, serial, volumeHint);
    entries.push_back(e);
    return e;
  }

  // What the volume filter does with an operation: counts a read, notes the code, and puts the entry into the
  // journal unless it is there.
  void Register(CFileEntry* e, ULONG code, ULONG bytes = 0, ULONG processId = 0) {
    if (code & FE_OP_READ_KINDS) {
      e->SetRequestor(processId);
      e->AddRead(bytes);
    }
    e->RegisterOperation(code);
    if (code != 0 && (e->SetState(FE_IN_JOURNAL) & FE_IN_JOURNAL) == 0 && !journal->RequestAdd(e)) {
      e->ClearState(FE_IN_JOURNAL);
    }
  }

  std::vector<DioJornalRecord> Collect() {
    auto reply = std::make_unique<DioJornal>();
    EXPECT_EQ(journal->GetData(*reply), STATUS_SUCCESS);
    EXPECT_LE(reply->Count, DIO_JORNAL_RECORDS);
    return {reply->Records, reply->Records + std::min(reply->Count, DIO_JORNAL_RECORDS)};
  }

  // Returns once the journal's thread handled everything queued before.
  void Drain() {
    const int before = Count("CChangeJournal:OnVerifyCache: End cache verify");
    journal->RequestCacheVerify();
    for (auto until = std::chrono::steady_clock::now() + kJournalPatience;
         Count("CChangeJournal:OnVerifyCache: End cache verify") == before &&
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(Count("CChangeJournal:OnVerifyCache: End cache verify"), before);
  }

  static std::u16string NameOf(const DioJornalRecord& r) { return std::u16string(r.FullName); }

  zvnt::FakeClock clock;
  zvnt::ScopedClock useClock{clock};
  COpenFilesStorage* storage = nullptr;
  Stream stream;
  std::vector<std::unique_ptr<FakeVolumeDevice>> devices;
  CVolumeInfo volumes;
  USHORT hint = 0;
  USHORT letterlessHint = 0;
  FakeKeptProcesses kept;
  FakeCacheLink cache;
  std::unique_ptr<CChangeJournal> journal;
  std::vector<CFileEntry*> entries;
};

}  // namespace zv::test
