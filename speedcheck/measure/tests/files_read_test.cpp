#include "speedcheck/measure/files_read.h"

#include "speedcheck/measure/tests/measure_fakes.h"

#include <gtest/gtest.h>

namespace {

using zv::DioJornalRecord;
using zvtest::JornalRecord;

// A file is one entry however many replies name it; only the same name hash and name make the same file.
TEST(FilesRead, MergesRecordsOfTheSameFileAndKeepsOthersApartInTheOrderFirstSeen) {
  zv::measure::FilesRead files;
  const DioJornalRecord first[] = {JornalRecord(u"/v/a", 10, 1, 100, 0), JornalRecord(u"/v/b", 20, 2, 200, 1)};
  const DioJornalRecord second[] = {JornalRecord(u"/v/b", 5, 2, 201, 0), JornalRecord(u"/v/a", 1, 1, 101, 3),
                                    JornalRecord(u"/v/A", 2, 1, 102, 0), JornalRecord(u"/v/a", 4, 9, 103, 0)};
  files.MergeJournalRecords(first, 2);
  files.MergeJournalRecords(second, 4);

  const auto& list = files.Files();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].FullName, u"/v/a");
  EXPECT_EQ(list[0].ReadBytes, 11u);
  EXPECT_EQ(list[0].ReadCount, 2u);
  EXPECT_EQ(list[0].FileId, 101u);
  EXPECT_EQ(list[0].Flags, 1u);  // only bit 0 of a later record joins
  EXPECT_EQ(list[1].ReadBytes, 25u);
  EXPECT_EQ(list[1].FileId, 201u);
  EXPECT_EQ(list[1].Flags, 1u);
  EXPECT_EQ(files.Text(), u"11 /v/a\n25 /v/b\n2 /v/A\n4 /v/a\n");
}

// The bytes of a file read in many runs go past 32 bits.
TEST(FilesRead, SumsTheBytesOfAFileBeyondFourGigabytes) {
  zv::measure::FilesRead files;
  const DioJornalRecord big = JornalRecord(u"/v/movie", 0xF0000000u);
  for (int run = 0; run < 3; ++run) files.MergeJournalRecords(&big, 1);
  ASSERT_EQ(files.Files().size(), 1u);
  EXPECT_EQ(files.Files()[0].ReadBytes, 3 * ULONGLONG{0xF0000000u});
  EXPECT_EQ(files.Text(), u"12079595520 /v/movie\n");
}

// The driver repeats a record in the same reply for every process it credits with the read: the file's reads
// count once per reply.
TEST(FilesRead, CountsAFileOncePerReplyWhateverProcessesTheDriverCredits) {
  zv::measure::FilesRead files;
  DioJornalRecord reply[3] = {JornalRecord(u"/v/tool.bin", 300000), JornalRecord(u"/v/tool.bin", 300000),
                              JornalRecord(u"/v/tool.bin", 300000)};
  for (ULONG i = 0; i < 3; ++i) reply[i].ProcessId = 100 + i;
  files.MergeJournalRecords(reply, 3);
  files.MergeJournalRecords(reply, 2);
  ASSERT_EQ(files.Files().size(), 1u);
  EXPECT_EQ(files.Files()[0].ReadBytes, 600000u);
  EXPECT_EQ(files.Files()[0].ReadCount, 2u);
}

}  // namespace
