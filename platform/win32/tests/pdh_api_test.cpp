// Performance counters over fixture files in place of /proc.
#include "platform/win32/pdh_api.h"

#include "platform/win32/proc_samples.h"
#include "testsupport/firmware_map_fixture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Points the counters at a temporary folder through m_folder. A test writes a sample with Stat or
// Disks and then calls Collect, once per sample, since a value comes from two collections.
class PdhTest : public ::testing::Test {
 protected:
  // A test that closes the query itself must set m_query to null, or it would be closed a second
  // time here.
  ~PdhTest() override {
    if (m_query) PdhCloseQuery(m_query);
  }

  // user nice system idle iowait irq softirq steal guest guest_nice
  void Stat(const std::string& cpu) { zvtest::WriteFile(m_proc / "stat", "cpu  " + cpu + "\ncpu0 " + cpu + "\n"); }
  // Writes uptime together with the disk table, because the disk rate is measured against the
  // uptime that passed between two samples.
  void Disks(double uptime, const std::string& lines) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f 100.00\n", uptime);
    zvtest::WriteFile(m_proc / "uptime", text);
    zvtest::WriteFile(m_proc / "diskstats", lines);
  }

  // Opens the query on first use, so a test that closed it and cleared m_query gets a fresh one.
  PDH_HCOUNTER Add(const char16_t* path) {
    if (!m_query) {
      EXPECT_EQ(PdhOpenQueryW(nullptr, 0, &m_query), PDH_CSTATUS_VALID_DATA);
    }
    PDH_HCOUNTER counter = nullptr;
    EXPECT_EQ(PdhAddCounterW(m_query, path, 0, &counter), PDH_CSTATUS_VALID_DATA);
    return counter;
  }
  // The value after one more collection; -1 when the counter has none.
  LONG Collect(PDH_HCOUNTER counter) {
    // Collecting succeeds even when a counter has no data; the lack shows up when the value is
    // formatted.
    EXPECT_EQ(PdhCollectQueryData(m_query), PDH_CSTATUS_VALID_DATA);
    PDH_FMT_COUNTERVALUE value{};
    const PDH_STATUS status = PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, nullptr, &value);
    // The missing value must be reported both in the return code and in CStatus. The -1 returned
    // for it cannot be mistaken for a percentage.
    if (status != PDH_CSTATUS_VALID_DATA) {
      EXPECT_EQ(status, PDH_INVALID_DATA);
      EXPECT_EQ(value.CStatus, static_cast<DWORD>(PDH_CSTATUS_INVALID_DATA));
      return -1;
    }
    return value.longValue;
  }

  // Must stay declared before m_folder, which is initialised from its path.
  zvtest::TempDir m_proc{"proc"};
  zv::win32::ScopedProcFolder m_folder{m_proc.path()};
  PDH_HQUERY m_query = nullptr;
};

TEST_F(PdhTest, NamesByIndex) {
  const struct {
    DWORD index;
    const char16_t* name;
  } names[] = {{200, u"% Disk Time"}, {234, u"PhysicalDisk"}, {238, u"Processor"}, {1482, u"% Idle Time"}};
  for (const auto& n : names) {
    char16_t buffer[256] = {};
    DWORD size = 256;
    EXPECT_EQ(PdhLookupPerfNameByIndexW(nullptr, n.index, buffer, &size), PDH_CSTATUS_VALID_DATA);
    EXPECT_EQ(std::u16string(buffer), n.name);
  }
  // "% Idle Time" has 11 characters, so with the terminator the call asks for 12.
  char16_t small[4] = {};
  DWORD size = 4;
  EXPECT_EQ(PdhLookupPerfNameByIndexW(nullptr, 1482, small, &size), PDH_MORE_DATA);
  EXPECT_EQ(size, 12u);
  // Restored to the full size, so the refusal comes from the unknown index and not from a short
  // buffer.
  size = 256;
  char16_t buffer[256] = {};
  EXPECT_EQ(PdhLookupPerfNameByIndexW(nullptr, 6, buffer, &size), PDH_INVALID_ARGUMENT);
}

TEST_F(PdhTest, CounterPaths) {
  ASSERT_EQ(PdhOpenQueryW(nullptr, 0, &m_query), PDH_CSTATUS_VALID_DATA);
  // Object, instance and counter names each have their own error. A path without the leading
  // backslash, with a host name or without a counter part is malformed as a whole.
  const struct {
    const char16_t* path;
    PDH_STATUS status;
  } paths[] = {
      {u"\\Processor(_Total)\\% Idle Time", PDH_CSTATUS_VALID_DATA},
      {u"\\processor(_total)\\% idle time", PDH_CSTATUS_VALID_DATA},
      {u"\\PhysicalDisk(_Total)\\% Disk Time", PDH_CSTATUS_VALID_DATA},
      {u"\\Processor(0)\\% Idle Time", PDH_CSTATUS_NO_INSTANCE},
      {u"\\Processor\\% Idle Time", PDH_CSTATUS_NO_INSTANCE},
      {u"\\Processor(_Total)\\% Disk Time", PDH_CSTATUS_NO_COUNTER},
      {u"\\Memory\\Available Bytes", PDH_CSTATUS_NO_OBJECT},
      {u"Processor(_Total)\\% Idle Time", PDH_CSTATUS_BAD_COUNTERNAME},
      {u"\\\\host\\Processor(_Total)\\% Idle Time", PDH_CSTATUS_BAD_COUNTERNAME},
      {u"\\Processor(_Total)", PDH_CSTATUS_BAD_COUNTERNAME},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(std::string(p.path, p.path + std::char_traits<char16_t>::length(p.path)));
    // Starts as non-null so that the check below proves a refused path resets the output.
    PDH_HCOUNTER counter = reinterpret_cast<PDH_HCOUNTER>(1);
    EXPECT_EQ(PdhAddCounterW(m_query, p.path, 0, &counter), p.status);
    EXPECT_EQ(counter == nullptr, p.status != PDH_CSTATUS_VALID_DATA);
  }
}

TEST_F(PdhTest, ProcessorIdleTimeBetweenTheLastTwoCollections) {
  // The value is the growth of idle plus I/O wait over the growth of all ticks. In the second row
  // that is (60 + 21) / (10 + 9 + 60 + 21) = 81%. In the guest row, adding the guest columns again
  // would give 50 / 200 = 25 instead of 50.
  const struct {
    const char* what;
    const char* before;
    const char* after;
    LONG value;  // -1: none
  } cases[] = {
      {"80 of 100 ticks idle", "10 0 10 100 0 0 0 0 0 0", "20 0 20 180 0 0 0 0 0 0", 80},
      {"I/O wait counts as idle", "0 0 0 0 0 0 0 0 0 0", "10 0 9 60 21 0 0 0 0 0", 81},
      {"guest time is already in user time", "0 0 0 0 0 0 0 0 0 0", "50 0 0 50 0 0 0 0 50 50", 50},
      {"irq, softirq and steal are busy", "0 0 0 0 0 0 0 0 0 0", "0 0 0 70 0 10 10 10 0 0", 70},
      {"fully busy", "0 0 0 500 0 0 0 0 0 0", "100 100 100 500 0 0 0 0 0 0", 0},
      {"no time passed", "1 1 1 1 1 1 1 1 0 0", "1 1 1 1 1 1 1 1 0 0", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh query for each case keeps the samples of the previous one out of the first Collect.
    if (m_query) PdhCloseQuery(std::exchange(m_query, nullptr));
    PDH_HCOUNTER counter = Add(u"\\Processor(_Total)\\% Idle Time");
    Stat(c.before);
    EXPECT_EQ(Collect(counter), -1) << "one sample is no rate yet";
    Stat(c.after);
    EXPECT_EQ(Collect(counter), c.value);
  }
}

TEST_F(PdhTest, DiskTimeOfTheWholePhysicalDisks) {
  // major minor name reads merged sectors ms writes merged sectors ms in-flight io-ms weighted-ms [discards...]
  const auto line = [](const char* name, unsigned weighted) {
    // The io-ms field before the weighted one stays at 1, so any change in the result comes from
    // the weighted time.
    return std::string("   8       0 ") + name + " 1 0 8 1 1 0 8 1 0 1 " + std::to_string(weighted) +
           " 0 0 0 0 0 0\n";
  };
  // The whole disks sda, nvme0n1 and mmcblk0 count. Partitions and the loop, dm, zram and sr
  // devices all carry "other", so counting one of them by mistake would change the result.
  const auto table = [&](unsigned sda, unsigned nvme, unsigned other) {
    return line("sda", sda) + line("sda1", other) + line("nvme0n1", nvme) + line("nvme0n1p2", other) +
           line("loop0", other) + line("dm-0", other) + line("zram0", other) + line("sr0", other) +
           line("mmcblk0", 0) + line("mmcblk0p1", other);
  };
  PDH_HCOUNTER counter = Add(u"\\PhysicalDisk(_Total)\\% Disk Time");
  Disks(100.00, table(1000, 1000, 0));
  EXPECT_EQ(Collect(counter), -1);
  // The disks are summed, not averaged: (30 + 20) / 1000 ms = 5%.
  Disks(101.00, table(1030, 1020, 5000));  // 50 ms of requests in flight in one second; the rest left out
  EXPECT_EQ(Collect(counter), 5);
  // Each disk gains 1000 ms in one second, which would be 200% without the cap.
  Disks(102.00, table(2030, 2020, 5000));  // two requests in flight all the time
  EXPECT_EQ(Collect(counter), 100) << "capped";
  // Just the ignored devices move here, and the result is a real 0 rather than a missing value.
  Disks(102.50, table(2030, 2020, 9000));
  EXPECT_EQ(Collect(counter), 0);

  // After a failed read, two good collections are needed again: the one at 103.00 has nothing to
  // compare with, and the one at 104.00 gives 100 / 1000 ms = 10%.
  std::remove((m_proc / "diskstats").c_str());
  EXPECT_EQ(Collect(counter), -1) << "an unreadable source loses the samples";
  Disks(103.00, table(2030, 2020, 0));
  EXPECT_EQ(Collect(counter), -1);
  Disks(104.00, table(2130, 2020, 0));
  EXPECT_EQ(Collect(counter), 10);
}

TEST_F(PdhTest, HandlesAndArguments) {
  PDH_HCOUNTER counter = Add(u"\\Processor(_Total)\\% Idle Time");
  PDH_FMT_COUNTERVALUE value{};
  // The format is checked first: nothing has been collected yet, but the error is about the
  // argument and not about missing data.
  EXPECT_EQ(PdhGetFormattedCounterValue(counter, 0x200, nullptr, &value), PDH_INVALID_ARGUMENT);
  PDH_HQUERY other = nullptr;
  ASSERT_EQ(PdhOpenQueryW(nullptr, 0, &other), PDH_CSTATUS_VALID_DATA);
  // A query without counters has nothing to collect.
  EXPECT_EQ(PdhCollectQueryData(other), PDH_NO_DATA);
  EXPECT_EQ(PdhCloseQuery(other), PDH_CSTATUS_VALID_DATA);
  EXPECT_EQ(PdhCloseQuery(other), PDH_INVALID_HANDLE);
  EXPECT_EQ(PdhCollectQueryData(other), PDH_INVALID_HANDLE);

  // Closing a query also ends its counters, so the counter handle is refused afterwards.
  EXPECT_EQ(PdhCloseQuery(std::exchange(m_query, nullptr)), PDH_CSTATUS_VALID_DATA);
  EXPECT_EQ(PdhGetFormattedCounterValue(counter, PDH_FMT_LONG, nullptr, &value), PDH_INVALID_HANDLE);
  EXPECT_EQ(PdhOpenQueryW(u"log.blg", 0, &other), PDH_INVALID_ARGUMENT);
}

}  // namespace
