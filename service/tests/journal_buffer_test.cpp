/*
 * Checks how journal records from the driver become the service's buffered ones: which are added
 * up, which are dropped and which application they are charged to. The fixture keeps one buffer
 * and a small table from process to application, and each Convert feeds one reply into that
 * buffer, so later replies meet the records of earlier ones. Held copies out the result, where
 * ProcessId holds the application.
 */
#include "service/journal_buffer.h"

#include "service/tests/fake_stat_services.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using zvtest::JournalRecord;

class JournalBufferTest : public ::testing::Test {
 protected:
  // Process ids map to applications by this table; others are "unknown".
  void Convert(std::vector<zv::DioJornalRecord> reply, bool firstPass = false) {
    m_buffer.ConvertJournalRecords(reply.data(), reply.size(), [this](ULONG pid) {
      ++m_lookups;
      // Unknown ids give 0, and the count() keeps the lookup from adding them to the table.
      return m_applications.count(pid) ? m_applications[pid] : 0;
    }, firstPass);
  }
  std::vector<zv::DioJornalRecord> Held() const {
    return {m_buffer.Records(), m_buffer.Records() + m_buffer.Count()};
  }

  zv::JournalBuffer m_buffer;
  std::map<ULONG, std::int32_t> m_applications{{100, 7}, {200, 8}, {300, 7}};
  // Shows whether the buffer asked for an application at all; the boot pass must not.
  int m_lookups = 0;
};

TEST_F(JournalBufferTest, ReadsOfOneFileByOneApplicationAddUpInOneRecord) {
  zv::DioJornalRecord first = JournalRecord(u"C:\\DATA\\A.BIN", 100, 5000, 2, 300);
  first.Flags = 0x4;
  zv::DioJornalRecord again = JournalRecord(u"C:\\DATA\\A.BIN", 300, 9999, 3, 700);  // another process, same app
  again.FileId = 99;
  again.Flags = 0x1;
  again.LastWriteTime = 2000;
  again.FirstReadOrder = 55;
  Convert({first});
  Convert({again});

  const auto held = Held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].ProcessId, 7u);
  EXPECT_EQ(held[0].ReadCount, 5u);
  EXPECT_EQ(held[0].ReadBytes, 1000u);
  EXPECT_EQ(held[0].FileId, 99u);
  // The flags of both records are combined, 0x4 and 0x1, while FileId is taken from the later one.
  EXPECT_EQ(held[0].Flags, 0x5u);
  EXPECT_EQ(held[0].FileSize, 5000u);  // size, time and order stay those of the first record
  EXPECT_EQ(held[0].LastWriteTime, 1000u);
  EXPECT_EQ(held[0].FirstReadOrder, 10u);
}

TEST_F(JournalBufferTest, OtherApplicationsOtherNamesAndUnreadRecordsStayApart) {
  Convert({JournalRecord(u"C:\\DATA\\A.BIN", 100, 10, 1, 10), JournalRecord(u"C:\\DATA\\A.BIN", 200, 10, 1, 10),
           JournalRecord(u"C:\\DATA\\a.bin", 100, 10, 1, 10), JournalRecord(u"C:\\DATA\\B.BIN", 100, 10, 0, 0),
           JournalRecord(u"C:\\DATA\\C.BIN", 999, 10, 1, 10)});
  const auto held = Held();
  // Five records went in; B.BIN has a read count of 0 and is dropped.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0].ProcessId, 7u);
  EXPECT_EQ(held[1].ProcessId, 8u);
  EXPECT_EQ(held[2].ProcessId, 7u);  // names compare with their case
  EXPECT_EQ(held[3].ProcessId, 0u);  // a process nobody can tell
}

TEST_F(JournalBufferTest, TheFirstCollectionAfterSystemStartIsChargedToBoot) {
  Convert({JournalRecord(u"C:\\DATA\\A.BIN", 100, 10, 1, 10)}, true);
  Convert({JournalRecord(u"C:\\DATA\\A.BIN", 200, 10, 1, 10)}, true);
  const auto held = Held();
  // Processes 100 and 200 belong to applications 7 and 8 and would stay apart in a normal pass;
  // charged to boot, id 2, they share one record.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].ProcessId, 2u);
  EXPECT_EQ(held[0].ReadCount, 2u);
  EXPECT_EQ(m_lookups, 0);
}

TEST_F(JournalBufferTest, TheControlPanelsOwnProgramIsNeverKept) {
  // The program is recognised by the end of the name, in any case and without needing a separator
  // before it, so OldZenvaroCP.exe is dropped too, while a name that goes on after it is kept.
  const struct {
    std::u16string name;
    bool kept;
  } cases[] = {
      {u"C:\\Program Files\\Zenvaro\\ZenvaroCP.exe", false},
      {u"c:\\tools\\zenvarocp.EXE", false},
      {u"D:ZENVAROCP.EXE", false},
      {u"ZenvaroCP.exe", false},
      {u"C:\\x\\OldZenvaroCP.exe", false},
      {u"C:\\ZenvaroCP.exe\\notes.txt", true},
      {u"C:\\x\\ZenvaroCP.exe.bak", true},
      {u"C:\\x\\Zenvaro.exe", true},
  };
  for (const auto& c : cases) {
    zv::JournalBuffer buffer;
    auto record = JournalRecord(c.name, 100, 10, 1, 10);
    buffer.ConvertJournalRecords(&record, 1, [](ULONG) { return 7; }, false);
    EXPECT_EQ(buffer.Count(), c.kept ? 1u : 0u) << std::string(c.name.begin(), c.name.end());
  }
}

}  // namespace
