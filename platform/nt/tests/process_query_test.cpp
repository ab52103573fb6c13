// The process query over a stub provider: a process's image name through lookup, handle and query; the
// answer's layout and size checks; a process that is gone or ends while open; a provider that may not say.
#include "platform/nt/process_query.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "platform/nt/system_routines.h"

namespace {

constexpr char16_t kImage[] = u"\\Device\\HarddiskVolume1\\bin\\app";

HANDLE Id(ULONG_PTR n) { return reinterpret_cast<HANDLE>(n); }

// Installs a provider that answers from the processes map. It reads the map on every call, so a
// test can change or erase an entry while a handle is open and the next query sees it.
class ProcessQuery : public ::testing::Test {
 protected:
  ProcessQuery() {
    zvnt::SetProcessImageProvider([this](ULONG id, std::u16string& name) {
      const auto it = processes.find(id);
      if (it == processes.end()) return STATUS_INVALID_CID;
      name = it->second.second;
      return it->second.first;
    });
  }
  // The provider captured this fixture's address, so it must be withdrawn before the map is
  // destroyed.
  ~ProcessQuery() override { zvnt::SetProcessImageProvider({}); }

  // An open handle to the process `id`, or nullptr when the lookup fails with *lookup.
  static HANDLE Open(ULONG_PTR id, NTSTATUS* lookup = nullptr) {
    PEPROCESS process = nullptr;
    const NTSTATUS status = PsLookupProcessByProcessId(Id(id), &process);
    if (lookup != nullptr) *lookup = status;
    if (!NT_SUCCESS(status)) return nullptr;
    EXPECT_EQ(process->UniqueProcessId, Id(id));
    HANDLE handle = nullptr;
    EXPECT_EQ(ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, 0, *PsProcessType, KernelMode, &handle),
              STATUS_SUCCESS);
    // One reference comes from the lookup and one from the new handle. After the dereference the
    // handle alone keeps the object, so closing it releases the last reference taken here.
    EXPECT_EQ(zvnt::ObGetReferenceCount(process), 2);
    ObDereferenceObject(process);
    return handle;
  }

  struct Answer {
    NTSTATUS status;
    std::u16string name;
    ULONG returned;
  };
  // Queries the image name and, on success, checks the layout before copying the text out. A
  // shorter length can be passed to test the size checks; the real buffer stays full size. Buffer
  // may be named here before its definition because default arguments are resolved with the class
  // complete.
  static Answer Query(HANDLE handle, ULONG length = sizeof(Buffer)) {
    Buffer buffer{};
    Answer a{STATUS_SUCCESS, u"", 0};
    a.status = ZwQueryInformationProcess(handle, ProcessImageFileName, &buffer, length, &a.returned);
    if (NT_SUCCESS(a.status)) {
      const UNICODE_STRING& s = buffer.name;
      // The text must start right behind the UNICODE_STRING in the caller's own buffer. Length
      // counts bytes without the terminator and MaximumLength counts it too: 62 and 64 for the 31
      // characters of kImage.
      EXPECT_EQ(reinterpret_cast<const void*>(s.Buffer), reinterpret_cast<const void*>(&s + 1));
      EXPECT_EQ(s.MaximumLength, s.Length + sizeof(WCHAR));
      EXPECT_EQ(s.Buffer[s.Length / sizeof(WCHAR)], u'\0');
      a.name.assign(s.Buffer, s.Length / sizeof(WCHAR));
    }
    return a;
  }

  // The structure comes first, so the buffer is aligned for it, with room for 260 characters
  // behind it.
  struct Buffer {
    UNICODE_STRING name;
    WCHAR text[260];
  };
  // Three kinds of process: one with a name, one the provider may not describe, and one that
  // exists without a name.
  std::map<ULONG, std::pair<NTSTATUS, std::u16string>> processes{{100, {STATUS_SUCCESS, kImage}},
                                                                  {200, {STATUS_ACCESS_DENIED, u""}},
                                                                  {300, {STATUS_SUCCESS, u""}}};
};

TEST_F(ProcessQuery, ImageNameOfALiveProcessAndTheAnswersSize) {
  HANDLE handle = Open(100);
  ASSERT_NE(handle, nullptr);
  // sizeof(kImage) includes the terminator, so the text takes 32 times 2, or 64 bytes, on top of
  // the structure.
  const ULONG needed = sizeof(UNICODE_STRING) + sizeof(kImage);
  EXPECT_EQ(Query(handle).status, STATUS_SUCCESS);
  EXPECT_EQ(Query(handle).name, kImage);
  EXPECT_EQ(Query(handle).returned, needed);
  // One byte short fails, yet the needed size is still reported, so a caller can allocate that
  // much and ask again. Exactly that size then succeeds.
  const Answer tooSmall = Query(handle, needed - 1);
  EXPECT_EQ(tooSmall.status, STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(tooSmall.returned, needed);
  EXPECT_EQ(Query(handle, needed).name, kImage);

  ULONG returned = 0;
  EXPECT_EQ(ZwQueryInformationProcess(handle, static_cast<PROCESSINFOCLASS>(0), nullptr, 0, &returned),
            STATUS_INVALID_INFO_CLASS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(Query(handle).status, STATUS_INVALID_HANDLE);
}

TEST_F(ProcessQuery, WhatTheHostCannotTell) {
  NTSTATUS lookup = STATUS_SUCCESS;
  EXPECT_EQ(Open(999, &lookup), nullptr) << "no such process";
  // The provider answers STATUS_INVALID_CID for an unknown id; the lookup turns that into
  // STATUS_INVALID_PARAMETER.
  EXPECT_EQ(lookup, STATUS_INVALID_PARAMETER);

  HANDLE denied = Open(200);
  ASSERT_NE(denied, nullptr) << "a process the host may not describe still exists";
  EXPECT_EQ(Query(denied).status, STATUS_ACCESS_DENIED);
  ZwClose(denied);

  HANDLE noFile = Open(300);
  EXPECT_EQ(Query(noFile).status, STATUS_SUCCESS);
  EXPECT_EQ(Query(noFile).name, u"");
  ZwClose(noFile);

  HANDLE ends = Open(100);
  // Plays a process that exits while its handle is open. The provider no longer knows the id, but
  // the query still succeeds, with an empty name.
  processes.erase(100);
  const Answer ended = Query(ends);
  EXPECT_EQ(ended.status, STATUS_SUCCESS);
  EXPECT_EQ(ended.name, u"");
  ZwClose(ends);

  zvnt::SetProcessImageProvider({});
  // Process 300 is still in the map, so this failure is due to the missing provider alone.
  EXPECT_EQ(Open(300, &lookup), nullptr) << "without a provider no process is known";
  EXPECT_EQ(lookup, STATUS_INVALID_PARAMETER);
}

TEST_F(ProcessQuery, OnlyProcessHandlesAreQueried) {
  // Static, so that the type outlives the object that is created from it.
  static const zvnt::ObjectType other{"Other", 0x7274734F, nullptr};
  PVOID body = zvnt::ObCreateObject(&other, 8);
  ASSERT_NE(body, nullptr);
  HANDLE handle = nullptr;
  EXPECT_EQ(ObOpenObjectByPointer(body, OBJ_KERNEL_HANDLE, nullptr, 0, *PsProcessType, KernelMode, &handle),
            STATUS_OBJECT_TYPE_MISMATCH);
  // With no type given the open accepts any object, so the query itself has to check what the
  // handle refers to.
  ASSERT_EQ(ObOpenObjectByPointer(body, OBJ_KERNEL_HANDLE, nullptr, 0, nullptr, KernelMode, &handle), STATUS_SUCCESS);
  EXPECT_EQ(Query(handle).status, STATUS_OBJECT_TYPE_MISMATCH);
  ZwClose(handle);
  // Drops the reference from creation; the handle's own reference went with ZwClose.
  ObDereferenceObject(body);
}

TEST(SystemRoutines, TheProcessQueryIsBoundByName) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"ZwQueryInformationProcess");
  EXPECT_EQ(MmGetSystemRoutineAddress(&name), reinterpret_cast<PVOID>(&ZwQueryInformationProcess));
}

}  // namespace
