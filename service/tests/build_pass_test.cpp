/*
 * Runs the cache build pass against a driver peer, fake idle and progress services and a
 * statistics database, then compares the cache files on disk with their sources. The fixture
 * creates volumes, cache files and 24 source files with their database rows; a test changes some
 * condition, calls RunPass and reads the result with ReadCaches, which is itself a check. Hooks in
 * the fakes run inside the pass, so a test can interrupt it at a chosen progress call. After a
 * pass, caching has to be on again and the event reset.
 */
#include "service/build_pass.h"

#include "common/driver_link.h"
#include "common/sector_size.h"
#include "common/tests/driver_peer.h"
#include "platform/win32/fault_injection.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/sync_api.h"
#include "service/sqlite_buffer.h"
#include "service/tests/cache_file_maker.h"
#include "service/tests/fake_stat_services.h"
#include "service/tests/step_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using zv::CacheFile;

class FakeIdle : public zv::IIdleDetection {
 public:
  bool IsMachineIdle(bool inputOnly) override {
    EXPECT_TRUE(inputOnly);
    // With idleCalls at 6, calls 1 to 6 find the machine idle and call 7 does not.
    return ++calls <= idleCalls;
  }
  int idleCalls = 1 << 30;  // idle for this many tests, then the user is back
  int calls = 0;
};

class FakeBuilderStat : public zv::ICacheBuilderStat {
 public:
  void SetProgress(ULONG percent) override {
    progress.push_back(percent);
    // The hook runs after the value is stored, so the first call passes 1. It runs inside the
    // pass: what it throws or changes meets the pass at that point.
    if (onProgress) onProgress(progress.size());
  }
  int SetVolumeValue(ULONGLONG volumeId, ULONG value) override {
    levels[volumeId].push_back(value);
    return 0;
  }
  std::vector<std::uint32_t> progress;
  std::map<std::uint64_t, std::vector<std::uint32_t>> levels;
  std::function<void(std::size_t)> onProgress;  // with the number of the call
};

struct Volume {
  std::u16string device;
  char16_t letter;
  zv::VolumeKind kind;
  bool memory;
  std::uint64_t cacheBytes;  // 0: no cache file
  std::string dir;
  std::uint64_t id;
};

struct SourceFile {
  int statId;
  int folder;  // 1: S:\DATA, 2: D:\STUFF
  std::string name;
  std::uint32_t size;
  std::uint32_t loadOrder;
};

class BuildPassTest : public zvtest::StatDatabaseTest {
 protected:
  void SetUp() override {
    zv::ResetDriverLinkForTests();
    // The volumes come first: the sector size is read from D:, and the cache and source files are
    // written into the volumes' directories.
    for (std::size_t i = 0; i < m_volumes.size(); ++i) {
      Volume& v = m_volumes[i];
      v.dir = m_peer.Root().AddVolume(v.device, v.letter, v.kind);
      v.id = 0x1000 + i;
    }
    m_page = zv::GetSectorSize(u"D:\\");
    // Set before the peer starts, so that the first volume-list request already finds the handler.
    m_peer.handlers.volumeList = [this](zv::DioVolumeList& list) { FillVolumeList(list); };
    m_peer.Start();
    // Manual reset and set from the start: a wait does not clear it, so it stays set until someone
    // calls ResetEvent.
    m_event = CreateEventW(nullptr, TRUE, TRUE, u"Global\\ZenvaroCacheNowEvent");
    ASSERT_NE(m_event, nullptr);
    m_db = Open();
    // AddSource refers to these ids: folder 1 or 2 for the file, application 3 for its reads.
    m_db->execDML(
        "insert into folders(iid, path) values (1, 'S:\\DATA'), (2, 'D:\\STUFF');"
        "insert into applications(iid, pid, name, weight) values (3, 3, 'APP.EXE', 10);");
    for (const Volume& v : m_volumes)
      if (v.cacheBytes) MakeCacheFile(v);
    // A fixed seed gives the same sizes in each run. Every sixth file has 1 byte, the others 1000
    // to 62439; every fourth lies on D:, which makes 18 files on S: and 6 on D:.
    std::mt19937 random(7);
    for (int i = 0; i < 24; ++i) {
      const std::uint32_t size = i % 6 == 5 ? 1 : 1000 + random() % (60u << 10);
      AddSource({100 + i, i % 4 == 3 ? 2 : 1, "FILE" + std::to_string(i) + ".BIN", size,
                 static_cast<std::uint32_t>(random() % 1000)});
    }
  }
  void TearDown() override {
    CloseHandle(m_event);
    zv::ResetDriverLinkForTests();
  }

  // A slot for every volume; a cache volume's loaded bit is set while caching is on, unless told otherwise.
  void FillVolumeList(zv::DioVolumeList& list) {
    ++m_listQueries;
    for (std::size_t i = 0; i < m_volumes.size(); ++i) {
      const Volume& v = m_volumes[i];
      zv::DioVolumeSlot slot{};
      slot.VolumeId = v.id;
      // A is 1, so D: gives 4 and S: gives 19; 0 stands for no letter.
      slot.DriveIndex = static_cast<USHORT>(v.letter ? v.letter - u'A' + 1 : 0);
      for (std::size_t k = 0; k < v.device.size(); ++k) slot.DeviceName[k] = v.device[k];
      list.Slots[i] = slot;
      // Bit i belongs to slot i. With the fixture's volumes the masks come to 0xF for all, 0xE for
      // those with a cache file and 0x8 for the memory volume.
      const ULONG bit = 1u << i;
      list.VolumeMask |= bit;
      if (v.cacheBytes) list.CacheFileMask |= bit;
      if (v.memory) list.ManagedMemoryMask |= bit;
    }
    list.CacheLoadedMask = loaded ? loaded(m_listQueries) : (m_peer.handlers.cachingOn ? list.CacheFileMask : 0);
  }

  // By device name, because the RAM disk has no drive letter.
  static std::u16string CachePath(const Volume& v) {
    return u"\\\\?\\GLOBALROOT" + v.device + u"\\ZENVARO\\00000001.DAT";
  }
  static std::string CachePosix(const Volume& v) { return v.dir + "/ZENVARO/00000001.DAT"; }

  void MakeCacheFile(const Volume& v) {
    // The file gets cacheBytes on top of 64 pages: with 4096-byte pages D: has 262144 + 1048576 =
    // 1310720 bytes.
    CacheFile cf = zvtest::NewDirectory(m_page, 64ull * m_page + v.cacheBytes, 64, v.memory ? zv::CF_MEMORY : 0);
    ASSERT_TRUE(zvtest::WriteCacheFile(CachePosix(v), CachePath(v).c_str(), cf));
  }

  std::string SourcePosix(int folder, const std::string& name) const {
    return (folder == 1 ? m_volumes[0].dir + "/DATA/" : m_volumes[1].dir + "/STUFF/") + name;
  }
  // The way back from a cached name to its source: "S:\DATA\FILE0.BIN" becomes FILE0.BIN in folder
  // 1. A letter other than S counts as D:.
  std::string SourcePosixOf(const std::u16string& windowsName) const {
    const std::string name = zv::Utf16ToUtf8(windowsName);
    const auto slash = name.rfind('\\');
    return SourcePosix(name[0] == 'S' ? 1 : 2, name.substr(slash + 1));
  }

  // Writes the file with fresh random bytes and records it (or its new identity) in the database.
  void AddSource(const SourceFile& f) {
    const std::string path = SourcePosix(f.folder, f.name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string bytes(f.size, '\0');
    // m_generation moves on with each call, so writing the same file again seeds other bytes.
    std::mt19937 random(f.statId * 31 + m_generation++);
    for (char& c : bytes) c = static_cast<char>(random());
    // The stream is a temporary and closes at the end of the statement, before stat reads the size
    // and time.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const FILETIME time = zv::win32::FileTimeOf(st.st_mtim);
    const std::uint64_t fileTime = std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
    // The hash covers the path without its drive letter, as in "\DATA\FILE0.BIN".
    const std::u16string inVolume = zv::Utf8ToUtf16((f.folder == 1 ? "\\DATA\\" : "\\STUFF\\") + f.name);
    const std::uint32_t hash = zv::ComputeNameHash(inVolume.data(), inVolume.size());
    CppSQLite3Buffer sql;
    m_db->execDML(sql.format("insert or replace into files(iid, pid, name, filesize, filedate, fileid, pathhash, "
                             "numwrites, loadorder) values (%d, %d, %Q, %u, %lld, %lld, %u, 0, %u);",
                             f.statId, f.folder, f.name.c_str(), f.size, static_cast<long long>(fileTime),
                             static_cast<long long>(st.st_ino), hash, f.loadOrder));
    // The insert above replaces an old files row by its iid, but summary has no unique key on fid:
    // a second row would count the file's reads twice in the score.
    m_db->execDML(sql.format("delete from summary where fid = %d;", f.statId));
    // File 100 gets 900000 bytes read, file 101 gets 899000. The score divides by the size, so a
    // 1-byte file such as 105 gets 10 * 895010 * 10 = 89501000. The current iteration keeps the
    // row from expiring in the pass.
    m_db->execDML(sql.format("insert into summary(apid, fid, numreads, readbytes, iteration) values (3, %d, 1, %d, "
                             "%d);",
                             f.statId, 1000000 - f.statId * 1000, m_db->iteration()));
    m_sources[f.statId] = f;
  }

  bool RunPass(bool manual, const std::atomic<std::int32_t>& stop = kNoRequest) {
    // An earlier pass leaves the event reset, so it is set anew for each one.
    SetEvent(m_event);
    zv::CCacheBuildPass pass(
        zv::StatDatabaseBuildServices(*m_db, m_builderStat, m_idle, m_event, m_clock), {stop, kNoRequest, 0});
    return pass.Run(manual, true);
  }

  bool EventIsSet() const { return WaitForSingleObject(m_event, 0) == WAIT_OBJECT_0; }

  // Every cache file as a reader sees it, checked.
  std::map<std::u16string, CacheFile> ReadCaches(const std::string& what) {
    std::map<std::u16string, CacheFile> caches;
    for (const Volume& v : m_volumes) {
      // A test may have deleted a cache file; such a volume is left out of the result.
      if (!v.cacheBytes || !std::filesystem::exists(CachePosix(v))) continue;
      CacheFile& cf = caches[v.device];
      EXPECT_TRUE(zvtest::ReadBack(CachePath(v).c_str(), cf)) << what;
      zvtest::ExpectSoundTables(cf, what + " " + zv::Utf16ToUtf8(v.device));
      zvtest::ExpectIdenticalCopies(CachePosix(v), cf, [&](const std::u16string& n) { return SourcePosixOf(n); });
    }
    return caches;
  }

  static std::set<std::uint32_t> StatIds(const CacheFile& cf) {
    return std::set<std::uint32_t>(cf.StatIdTable.begin(), cf.StatIdTable.end());
  }

  void ExpectCachingBackOnAndEventReset() {
    ASSERT_FALSE(m_peer.handlers.calls.empty());
    // The two counts are compared with each other and not with 1, so this holds after several
    // passes too.
    EXPECT_EQ(m_peer.handlers.CountCalls("SetCaching(0)"), m_peer.handlers.CountCalls("SetCaching(1)"));
    EXPECT_TRUE(m_peer.handlers.cachingOn);
    EXPECT_FALSE(EventIsSet());
  }

  static inline const std::atomic<std::int32_t> kNoRequest{0};

  zvtest::DriverPeer m_peer;
  // Tests use the positions: 0 is a source without a cache, 1 and 2 are disk caches of 1 MiB, 3 is
  // the memory cache of 256 KiB. The position is also the volume's bit in the driver's masks.
  std::vector<Volume> m_volumes{
      {u"\\Device\\HarddiskVolume1", u'S', zv::VolumeKind::Fixed, false, 0, {}, 0},
      {u"\\Device\\HarddiskVolume2", u'D', zv::VolumeKind::Fixed, false, 1u << 20, {}, 0},
      {u"\\Device\\HarddiskVolume3", u'E', zv::VolumeKind::Removable, false, 1u << 20, {}, 0},
      {u"\\Device\\RamDisk1", 0, zv::VolumeKind::Ram, true, 256u << 10, {}, 0},
  };
  std::uint32_t m_page = 0;
  HANDLE m_event = nullptr;
  std::unique_ptr<zv::CStatDatabase> m_db;
  std::map<int, SourceFile> m_sources;
  int m_generation = 0;
  int m_listQueries = 0;
  std::function<ULONG(int)> loaded;  // the loaded mask by the number of the query, when set
  FakeIdle m_idle;
  FakeBuilderStat m_builderStat;
  zvtest::StepClock m_clock;
  zv::win32::FaultScope m_faults;
};

TEST_F(BuildPassTest, AManualPassFillsEveryCacheMemoryFirstAndNeverFromItsOwnVolume) {
  ASSERT_TRUE(RunPass(true));
  ExpectCachingBackOnAndEventReset();
  EXPECT_EQ(m_peer.handlers.calls.front(), "SetCaching(0)");
  auto caches = ReadCaches("first pass");
  const CacheFile& d = caches[m_volumes[1].device];
  const CacheFile& e = caches[m_volumes[2].device];
  const CacheFile& ram = caches[m_volumes[3].device];
  EXPECT_FALSE(d.EntryTable.empty());
  EXPECT_FALSE(e.EntryTable.empty());
  EXPECT_FALSE(ram.EntryTable.empty());
  for (std::uint32_t id : StatIds(d)) EXPECT_EQ(m_sources[int(id)].folder, 1) << "D: holds a file of D:";
  for (std::uint32_t id : StatIds(ram)) {
    EXPECT_EQ(StatIds(d).count(id), 0u) << "the memory cache took it first";
    EXPECT_EQ(StatIds(e).count(id), 0u) << "the memory cache took it first";
  }
  // D: is left out of the sum: the memory cache has none of its files, so they must be in E:,
  // which may take files from both source volumes.
  std::set<std::uint32_t> everywhere = StatIds(ram);
  for (std::uint32_t id : StatIds(e)) everywhere.insert(id);
  EXPECT_EQ(everywhere.size(), m_sources.size()) << "E: and the memory cache hold every file";
  for (const Volume& v : {m_volumes[1], m_volumes[2], m_volumes[3]}) {
    const auto& levels = m_builderStat.levels[v.id];
    ASSERT_FALSE(levels.empty()) << zv::Utf16ToUtf8(v.device);
    for (std::uint32_t level : levels) EXPECT_LE(level, 100u);
  }
  // More calls than the three caches, so at least one of them got more than one level.
  EXPECT_GT(m_peer.handlers.CountCalls("SetFillLevel"), 3);
  EXPECT_EQ(m_builderStat.progress.front(), 0u);
  EXPECT_TRUE(ram.Header.Flags & zv::CF_MEMORY);
  EXPECT_EQ(d.Header.RandomReadSpeed, -1) << "measured, too small";
}

TEST_F(BuildPassTest, TheDriverHearsOfAFillLevelOnlyWhenItChanges) {
  ASSERT_TRUE(RunPass(true));
  std::size_t changes = 0, published = 0;
  for (const auto& [volume, levels] : m_builderStat.levels) {
    published += levels.size();
    // The first level of a volume counts as a change: 0, 0, 3, 3 is four published levels and two
    // changes.
    for (std::size_t i = 0; i < levels.size(); ++i) changes += i == 0 || levels[i] != levels[i - 1];
  }
  ASSERT_GT(published, changes) << "the fixture must add files that leave a level where it was";
  EXPECT_EQ(static_cast<std::size_t>(m_peer.handlers.CountCalls("SetFillLevel")), changes);
}

TEST_F(BuildPassTest, ASecondPassKeepsCurrentEntriesAndReplacesChangedOnes) {
  ASSERT_TRUE(RunPass(true));
  const auto first = ReadCaches("first pass");
  const CacheFile& e1 = first.at(m_volumes[2].device);
  ASSERT_GE(e1.EntryTable.size(), 2u);
  // Row 0 is left alone and the source of row 1 is rewritten. The second pass may order its rows
  // differently, which is why rowOf looks them up by stat id.
  const std::uint32_t keptId = e1.StatIdTable[0];
  const std::uint32_t changedId = e1.StatIdTable[1];
  SourceFile changed = m_sources[int(changedId)];
  AddSource(changed);  // same size, new bytes and time

  ASSERT_TRUE(RunPass(true));
  const auto second = ReadCaches("second pass");
  const CacheFile& e2 = second.at(m_volumes[2].device);
  auto rowOf = [](const CacheFile& cf, std::uint32_t id) {
    for (std::size_t row = 0; row < cf.StatIdTable.size(); ++row)
      if (cf.StatIdTable[row] == id) return static_cast<int>(row);
    return -1;
  };
  const int kept1 = rowOf(e1, keptId), kept2 = rowOf(e2, keptId), changed2 = rowOf(e2, changedId);
  ASSERT_GE(kept2, 0);
  ASSERT_GE(changed2, 0);
  EXPECT_EQ(e2.EntryTable[kept2].StartPage, e1.EntryTable[kept1].StartPage) << "a current entry stays in place";
  EXPECT_NE(e2.EntryTable[changed2].LastWriteTime, e1.EntryTable[1].LastWriteTime);
  EXPECT_EQ(e2.EntryTable.size(), e1.EntryTable.size());
}

// A source rewritten with its size kept and its last-write time put back (cp -p, touch -r) keeps its row through
// the comparison of size and time; its change time, later than the build time, must still drop the old copy
// before the next pass stamps a newer build time.
TEST_F(BuildPassTest, ASourceChangedWithItsTimesPutBackIsCopiedAgainByTheNextPass) {
  ASSERT_TRUE(RunPass(true));
  const auto first = ReadCaches("first pass");
  std::map<std::u16string, std::pair<std::uint32_t, std::uint32_t>> changedAndKept;  // by cache: stat ids
  // The memory cache and E: share no file, so the change made for one leaves the kept file of the
  // other alone.
  for (const Volume* v : {&m_volumes[2], &m_volumes[3]}) {
    const CacheFile& cf = first.at(v->device);
    ASSERT_GE(cf.EntryTable.size(), 2u) << zv::Utf16ToUtf8(v->device);
    changedAndKept[v->device] = {cf.StatIdTable[0], cf.StatIdTable[1]};
    const SourceFile& source = m_sources[int(cf.StatIdTable[0])];
    const std::string path = SourcePosix(source.folder, source.name);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const std::uint64_t built = cf.Header.BuildTime;
    // The change time has the kernel's coarse clock: rewrite until it shows a time after the build.
    std::uint64_t changeTime = 0;
    // changeTime starts at 0, so the file is rewritten at least once; the limit of 100000 rounds
    // keeps a clock that stands still from hanging the test.
    for (int round = 0; changeTime <= built && round < 100000; ++round) {
      std::string bytes(source.size, '\0');
      std::mt19937 random(round + 991);
      for (char& c : bytes) c = static_cast<char>(random());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      // Puts back the access and write times, which itself moves the change time to now. The
      // database row is left as it was and still matches the file's size and write time.
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      ASSERT_EQ(after.st_size, before.st_size);
      const FILETIME ft = zv::win32::FileTimeOf(after.st_ctim);
      changeTime = std::uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
    }
    ASSERT_GT(changeTime, built) << "the change time never passed the build time";
  }

  ASSERT_TRUE(RunPass(true));
  // ReadCaches compares the copies with their sources, so an old copy of a changed file fails
  // here.
  const auto second = ReadCaches("second pass: every copy equals its source");
  auto rowOf = [](const CacheFile& cf, std::uint32_t id) {
    for (std::size_t row = 0; row < cf.StatIdTable.size(); ++row)
      if (cf.StatIdTable[row] == id) return static_cast<int>(row);
    return -1;
  };
  for (const auto& [device, ids] : changedAndKept) {
    const CacheFile& before = first.at(device);
    const CacheFile& after = second.at(device);
    const int kept = rowOf(after, ids.second);
    ASSERT_GE(kept, 0) << zv::Utf16ToUtf8(device);
    EXPECT_EQ(after.EntryTable[kept].StartPage, before.EntryTable[1].StartPage)
        << zv::Utf16ToUtf8(device) << ": an unchanged file keeps its copy";
  }
}

TEST_F(BuildPassTest, InterruptionsEndThePassWithEveryFileValid) {
  const struct {
    const char* what;
    bool manual;
    std::function<void()> arrange;
  } cases[] = {
      {"the user comes back during an automatic pass", false, [this] { m_idle.idleCalls = 6; }},
      {"another program resets the event", true,
       [this] {
         m_builderStat.onProgress = [this](std::size_t n) {
           if (n == 6) ResetEvent(m_event);
         };
       }},
  };
  for (const auto& c : cases) {
    // Each case starts with empty caches; entries kept from the case before would blur the row
    // counts.
    for (const Volume& v : m_volumes)
      if (v.cacheBytes) MakeCacheFile(v);
    // Fresh fakes drop the last case's hook and counts, and have to come before arrange, which
    // sets its own.
    m_idle = FakeIdle();
    m_builderStat = FakeBuilderStat();
    c.arrange();
    EXPECT_FALSE(RunPass(c.manual)) << c.what;
    ExpectCachingBackOnAndEventReset();
    const auto caches = ReadCaches(c.what);
    std::size_t rows = 0;
    for (const auto& [device, cf] : caches) rows += cf.EntryTable.size();
    EXPECT_GT(rows, 0u) << c.what;
    // A whole pass would come to more than 24 rows, since the files in D: are in E: too and count
    // twice.
    EXPECT_LT(rows, m_sources.size()) << c.what << ": stopped early";
  }
}

// The service runs on without its event when it could not make its own: nothing can reset it, so nothing
// but the user's return ends a timed pass.
TEST_F(BuildPassTest, WithoutItsEventATimedPassFillsTheCaches) {
  // RunPass hands on m_event, so a null there makes a pass without the event. It is put back
  // afterwards for TearDown to close.
  const HANDLE event = std::exchange(m_event, nullptr);
  const bool finished = RunPass(false);
  m_event = event;
  EXPECT_TRUE(finished);
  std::size_t rows = 0;
  for (const auto& [device, cf] : ReadCaches("without the event")) rows += cf.EntryTable.size();
  EXPECT_GT(rows, 0u);
}

TEST_F(BuildPassTest, AWriteFailureMidCopyLeavesTheLastDirectoryWithoutThatFile) {
  const Volume& d = m_volumes[1];
  // Leaves D: as the one cache, so that the failed writes fall on it.
  std::filesystem::remove(CachePosix(m_volumes[2]));
  std::filesystem::remove(CachePosix(m_volumes[3]));
  ASSERT_TRUE(RunPass(true));
  const std::set<std::uint32_t> before = StatIds(ReadCaches("first pass").at(d.device));
  ASSERT_FALSE(before.empty());
  // Best ranked and first read: the second pass copies these first, after it has written the directory.
  for (int i = 0; i < 4; ++i) AddSource({200 + i, 1, "NEW" + std::to_string(i) + ".BIN", 3000u + i, 0});
  // New counters: call 2 below is counted within the second pass, and the levels checked at the
  // end come from that pass alone.
  m_builderStat = FakeBuilderStat();
  m_builderStat.onProgress = [&](std::size_t n) {
    // From here on the disk takes no writes: copies run at once, so which write meets it first varies.
    if (n == 2)
      for (unsigned i = 1; i <= 100; ++i) zv::win32::InjectFailure(zv::win32::FaultOp::Write, i, ERROR_WRITE_FAULT);
  };
  EXPECT_TRUE(RunPass(true));
  ExpectCachingBackOnAndEventReset();
  const CacheFile after = ReadCaches("after a failed write").at(d.device);
  EXPECT_EQ(StatIds(after), before) << "the directory written before the failure, without the new files";
  for (std::uint32_t level : m_builderStat.levels[d.id]) EXPECT_LE(level, 100u) << "no level without a directory";
  EXPECT_LE(m_peer.handlers.lastFillLevel, 100u);
}

TEST_F(BuildPassTest, CachesTheDriverStillHoldsAreNeverTouched) {
  const struct {
    const char* what;
    std::function<ULONG(int)> loaded;  // by the number of the volume-list query
    bool fillsE;
  } cases[] = {
      {"the driver never lets go", [](int) { return ULONG(0xE); }, false},
      {"D: is loaded again after the wait", [](int query) { return query == 1 ? ULONG(0) : ULONG(0x2); }, true},
  };
  // 0xE keeps all three cache volumes loaded. 0 and then 0x2 lets them go for the wait and takes
  // D: back afterwards, so of the two files compared just the one on E: changes.
  for (const auto& c : cases) {
    std::map<int, std::string> bytes;
    for (int i : {1, 2}) {
      MakeCacheFile(m_volumes[i]);
      bytes[i] = zvtest::FileBytes(CachePosix(m_volumes[i]));
    }
    // Back to 0, as the second case tells the first query from the later ones.
    m_listQueries = 0;
    m_clock.sleeps = 0;
    loaded = c.loaded;
    EXPECT_EQ(RunPass(true), c.fillsE) << c.what;
    ExpectCachingBackOnAndEventReset();
    EXPECT_TRUE(zvtest::FileBytes(CachePosix(m_volumes[1])) == bytes[1]) << c.what << ": D: was touched";
    EXPECT_EQ(zvtest::FileBytes(CachePosix(m_volumes[2])) != bytes[2], c.fillsE) << c.what;
    if (!c.fillsE) {
      // A wait of 100 polls, for instance, has to sleep 91 to 100 times.
      const int polls = zv::CCacheBuildPass::RELEASE_WAIT_MILLIS / zv::CCacheBuildPass::RELEASE_POLL_MILLIS;
      EXPECT_GT(m_clock.sleeps, polls * 9 / 10) << c.what << ": a bounded wait";
      EXPECT_LE(m_clock.sleeps, polls) << c.what << ": a bounded wait";
    }
  }
}

TEST_F(BuildPassTest, AFailureInThePassStillRestoresCachingAndResetsTheEvent) {
  // Thrown by the fourth progress call, from within the pass, so caching and the event have to be
  // put right while the exception passes through.
  m_builderStat.onProgress = [](std::size_t n) {
    if (n == 4) throw zv::CMyException(u"test", u"", -1);
  };
  EXPECT_THROW(RunPass(true), zv::CMyException);
  ExpectCachingBackOnAndEventReset();
  ReadCaches("after an exception");  // closed properly by the unwinding
}

TEST_F(BuildPassTest, AStopRequestEndsThePass) {
  std::atomic<std::int32_t> stop{0};
  // The flag goes up while the pass is running, so a pass that read it just at the start would run
  // to its end and fail the test.
  m_builderStat.onProgress = [&](std::size_t n) {
    if (n == 3) stop = 1;
  };
  EXPECT_FALSE(RunPass(true, stop));
  ExpectCachingBackOnAndEventReset();
  ReadCaches("after a stop");
}

}  // namespace
