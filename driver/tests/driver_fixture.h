// What most driver tests start from: the trace channel writing to a captured debugger at level 0, the
// driver's lookaside lists, and a pool snapshot that shows leaks. Also a file stream whose FCB header carries
// filter contexts, as a file system would give one.
#pragma once

#include <gtest/gtest.h>

#include "driver/counted_string.h"
#include "driver/lookaside_lists.h"
#include "driver/open_files_storage.h"
#include "driver/trace_channel.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/fcb_header.h"
#include "platform/nt/pool.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/work_item.h"

namespace zv::test {

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PsGetCurrentThread();  // the thread's own object lives as long as the thread
    ASSERT_TRUE(zvnt::StartSystemWorkers());  // and so do the workers'
    leaks = zvnt::PoolSnapshot();
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    ASSERT_EQ(CreateLookasideLists(), STATUS_SUCCESS);
  }
  void TearDown() override {
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    DeleteLookasideLists();
    etrace.Destroy();
    EXPECT_EQ(leaks.Describe(), "");
  }
  int Count(const std::string& text) const {
    std::string all = debugger.All();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
};

// The driver's support plus an open-file storage of its own.
class StorageFixture : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
  }
  void TearDown() override {
    COpenFilesStorage::Destroy(storage);
    DriverFixture::TearDown();
  }

  COpenFilesStorage* storage = nullptr;
};

// One file stream: its FCB header with filter contexts and a file object opened on it.
struct Stream {
  FAST_MUTEX Mutex;
  FSRTL_ADVANCED_FCB_HEADER Header{};
  FILE_OBJECT File{};

  explicit Stream(LONGLONG fileSize = 0) {
    ExInitializeFastMutex(&Mutex);
    FsRtlSetupAdvancedHeader(&Header, &Mutex);
    Header.FileSize.QuadPart = fileSize;
    File.FsContext = &Header;
  }
  ~Stream() { FsRtlTeardownPerStreamContexts(&Header); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

// A name as the volume filter stores it: upper case, counted, NUL-terminated, in paged pool.
inline PUNICODE_STRING MakeName(const char16_t* text) {
  ULONG bytes = WideTextBytes(text);
  PUNICODE_STRING name = AllocateCountedString(static_cast<USHORT>(bytes + sizeof(WCHAR)), true);
  RtlAppendUnicodeToString(name, text);
  TerminateCountedString(name);
  return name;
}

}  // namespace zv::test
