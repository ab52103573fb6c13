/*
 * Checks how named events, mutexes and file mappings are created, found again by name, shared and
 * ended. The tests hold objects through owning handles under a private root, then reach the same
 * name through a second create or open and compare state and last error. An object lives as long
 * as a handle or a mapped view holds it, so the moment at which a handle is reset is part of what
 * is tested. The last error is preset before many calls, so that a leftover value cannot pass for
 * a result.
 */
#include "platform/win32/mapping_api.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/tests/handle_guard.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

using zvtest::Handle;

namespace {

class NamedObjects : public ::testing::Test {
 protected:
  zvtest::PrivateRoot m_root;
};

// Makes a manual-reset, unset event. The last error starts as a nonzero value, so an ERROR_SUCCESS
// read afterwards shows that the create call cleared it; it is copied out at once, before another
// call can change it.
Handle NamedEvent(const char16_t* name, DWORD* error = nullptr) {
  SetLastError(0xDEAD);
  Handle h(CreateEventW(nullptr, TRUE, FALSE, name));
  if (error) *error = GetLastError();
  return h;
}

// Polls without waiting. On an auto-reset event a successful poll would also reset it, so repeated
// polls only make sense on manual ones.
bool IsSet(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

}  // namespace

TEST_F(NamedObjects, CreateOpensTheExistingObjectAndSaysSo) {
  DWORD error = 0;
  Handle first = NamedEvent(u"Global\\Shared", &error);
  ASSERT_TRUE(first);
  EXPECT_EQ(error, ERROR_SUCCESS);
  // The second Create asks for an auto-reset, set event: the existing manual, unset one is what it gets.
  SetLastError(0xDEAD);
  Handle second(CreateEventW(nullptr, FALSE, TRUE, u"Global\\Shared"));
  ASSERT_TRUE(second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(IsSet(second.get()));
  SetEvent(first.get());
  EXPECT_TRUE(IsSet(second.get()));
  // The second poll is deliberate: an auto-reset event would have been used up by the first one.
  EXPECT_TRUE(IsSet(second.get()));
  Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\Shared"));
  ASSERT_TRUE(opened);
  ResetEvent(opened.get());
  EXPECT_FALSE(IsSet(first.get()));
}

TEST_F(NamedObjects, NamesAndTheirErrors) {
  // Kept open to the end of the test, since the lookup through the Local prefix further down needs
  // the object alive.
  Handle event = NamedEvent(u"Taken");
  const std::u16string tooLong(261, u'x');
  const struct { std::u16string name; DWORD error; } cases[] = {
      {u"Missing", ERROR_FILE_NOT_FOUND},
      {u"Global\\Taken", ERROR_FILE_NOT_FOUND},  // "Taken" is a session name
      {u"Other\\Taken", ERROR_BAD_PATHNAME},
      {u"Global\\", ERROR_BAD_PATHNAME},
      {tooLong, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, c.name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A name without a prefix and the same name behind "Local\" mean one object, while "Global\" is
  // a separate space.
  Handle local(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Local\\Taken"));
  EXPECT_TRUE(local);
  Handle withSpaces = NamedEvent(u"Zenvaro Single Instance");
  EXPECT_TRUE(withSpaces);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"zenvaro single instance"), nullptr);  // names keep their case
}

TEST_F(NamedObjects, ANameTakenByAnotherKindIsRefused) {
  Handle event = NamedEvent(u"Global\\Kind");
  SetLastError(0);
  // All kinds share one set of names, so an event blocks both a mutex and a mapping of its name.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Global\\Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\Kind"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedObjects, TheObjectEndsWithItsLastHandle) {
  Handle a = NamedEvent(u"Global\\Lifetime");
  Handle b(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\Lifetime"));
  SetEvent(a.get());
  a.reset();
  // The set state belongs to the object and not to the handle it was set through, so it survives
  // the closing of the first one.
  EXPECT_TRUE(IsSet(b.get()));
  b.reset();
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\Lifetime"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  DWORD error = 0;
  // With no holder left the name starts afresh: no ERROR_ALREADY_EXISTS, and the earlier set state
  // is gone.
  Handle fresh = NamedEvent(u"Global\\Lifetime", &error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_FALSE(IsSet(fresh.get()));
}

TEST_F(NamedObjects, EveryRootHasItsOwnObjects) {
  Handle mine = NamedEvent(u"Global\\PerRoot");
  {
    zvtest::PrivateRoot other;
    DWORD error = 0;
    // Declared after the other root, so this handle closes before that root goes away.
    Handle theirs = NamedEvent(u"Global\\PerRoot", &error);
    EXPECT_EQ(error, ERROR_SUCCESS);
    SetEvent(theirs.get());
  }
  EXPECT_FALSE(IsSet(mine.get()));
}

TEST_F(NamedObjects, MappingsShareTheirBytesAndViewsOutliveHandles) {
  Handle created(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 400, u"Global\\Block"));
  ASSERT_TRUE(created);
  auto* writer = static_cast<char*>(MapViewOfFile(created.get(), FILE_MAP_ALL_ACCESS, 0, 0, 400));
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer[399], 0);  // new mappings are zero-filled
  Handle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Block"));
  // A length of 0 maps from the offset to the end of the mapping.
  auto* reader = static_cast<const char*>(MapViewOfFile(opened.get(), FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(reader, nullptr);
  std::strcpy(writer, "record");
  EXPECT_STREQ(reader, "record");
  // From here on only the two views keep the mapping alive.
  created.reset();
  opened.reset();
  std::strcpy(writer, "still there");
  EXPECT_STREQ(reader, "still there");
  EXPECT_TRUE(UnmapViewOfFile(writer));
  EXPECT_TRUE(UnmapViewOfFile(reader));
  Handle again(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\Block"));
  EXPECT_FALSE(again);  // the views were the last holders
}

TEST_F(NamedObjects, MappingErrors) {
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100000, nullptr));
  ASSERT_TRUE(mapping);
  // Offsets go in steps of 65536: 4096 is misaligned, while 131072 is aligned but lies behind the
  // 100000 bytes. A length of 100001 is one byte too many.
  const struct { DWORD offset; SIZE_T bytes; DWORD error; } views[] = {
      {4096, 0, ERROR_MAPPED_ALIGNMENT},
      {0, 100001, ERROR_ACCESS_DENIED},
      {131072, 0, ERROR_ACCESS_DENIED},
  };
  for (const auto& v : views) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, v.offset, v.bytes), nullptr);
    EXPECT_EQ(GetLastError(), v.error);
  }
  void* tail = MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 65536, 0);
  ASSERT_NE(tail, nullptr);
  // The view covers 100000 - 65536 = 34464 bytes, so index 34463 is its last byte, and writing
  // there shows that the tail is mapped to its end.
  static_cast<char*>(tail)[100000 - 65536 - 1] = 1;
  EXPECT_TRUE(UnmapViewOfFile(tail));
  SetLastError(0);
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  // A mapping without a file behind it has no size to take over, so a size of 0 is refused.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
