/*
 * Checks the registry calls over a store kept in memory and over one kept in a file. A
 * ScopedRegistryStore makes a store the target of the Zw calls, and the service key must be
 * created in it before OpenParameters can add the Parameters key below. Tests then set and query
 * values through handles; the reload test also asks the reopened store directly. The file tests
 * cover what a second store finds at the same path, with a leftover temporary file or damaged
 * content.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>

#include "platform/nt/registry.h"
#include "platform/nt/registry_file_store.h"
#include "testsupport/temp_dir.h"

namespace {

const std::u16string kService = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Zenvar";

// Opens the Parameters key, creating it first if asked. The caller must close the handle; null
// stands for any failure, so the status is lost.
HANDLE OpenParameters(bool create) {
  std::u16string path = kService + u"\\Parameters";
  // UNICODE_STRING lengths are in bytes, hence twice the character count. The string points into
  // path, which must live until the call returns.
  UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = create ? ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr)
                           : ZwOpenKey(&key, KEY_READ, &attributes);
  return NT_SUCCESS(status) ? key : nullptr;
}

NTSTATUS SetDword(HANDLE key, const char16_t* name, ULONG value) {
  UNICODE_STRING n;
  RtlInitUnicodeString(&n, name);
  return ZwSetValueKey(key, &n, 0, REG_DWORD, &value, sizeof(value));
}

// The store is declared before the scope that uses it, so it is built first and destroyed last.
// SetUp creates the path down to the service key only, which leaves Parameters missing at the
// start of a test.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, kService), STATUS_SUCCESS); }
  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore use{store};
};

TEST_F(Registry, ParametersKeyIsMissingUntilCreatedThenKeepsTypedValues) {
  EXPECT_EQ(OpenParameters(false), nullptr);
  HANDLE key = OpenParameters(true);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(SetDword(key, u"TraceLevel", 3), STATUS_SUCCESS);
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"CacheFileName");
  const char16_t text[] = u"\\zenvaro.dat";
  // The size includes the terminator: 13 characters of 2 bytes, 26 in all. The query below must
  // return the same number, since the data is kept as given.
  EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_SZ, const_cast<char16_t*>(text), sizeof(text)), STATUS_SUCCESS);
  ZwClose(key);

  // A fresh handle shows that the values belong to the key and not to the handle that wrote them.
  key = OpenParameters(false);
  ASSERT_NE(key, nullptr);
  // The raw bytes are read as a structure with ULONG fields, so they need its alignment.
  alignas(8) UCHAR buffer[64];
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  ULONG length = 0;
  UNICODE_STRING trace = RTL_CONSTANT_STRING(u"TRACELEVEL");  // names ignore case
  ASSERT_EQ(ZwQueryValueKey(key, &trace, KeyValuePartialInformation, info, sizeof(buffer), &length), STATUS_SUCCESS);
  EXPECT_EQ(info->Type, REG_DWORD);
  EXPECT_EQ(info->DataLength, 4u);
  ULONG value;
  std::memcpy(&value, info->Data, 4);
  EXPECT_EQ(value, 3u);
  ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, sizeof(buffer), &length), STATUS_SUCCESS);
  EXPECT_EQ(info->Type, REG_SZ);
  EXPECT_EQ(info->DataLength, sizeof(text));
  ZwClose(key);
}

TEST_F(Registry, QueryReportsMissingValuesAndShortBuffers) {
  HANDLE key = OpenParameters(true);
  ASSERT_EQ(SetDword(key, u"EnableCache", 1), STATUS_SUCCESS);
  alignas(8) UCHAR buffer[64];
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  ULONG length = 0;
  UNICODE_STRING missing = RTL_CONSTANT_STRING(u"EnableFastIO");
  EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, info, sizeof(buffer), &length),
            STATUS_OBJECT_NAME_NOT_FOUND);
  UNICODE_STRING name = RTL_CONSTANT_STRING(u"EnableCache");
  constexpr ULONG fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  // One byte less than the fixed part cannot even hold the type and length, so nothing useful can
  // be returned. With two bytes more, the header fits but only half of the four data bytes do, and
  // the call reports an overflow.
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, fixed - 1, &length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, info, fixed + 2, &length), STATUS_BUFFER_OVERFLOW);
  // Even on overflow, length and DataLength give the full sizes, so a caller knows how large a
  // buffer to bring.
  EXPECT_EQ(length, fixed + 4);
  EXPECT_EQ(info->DataLength, 4u);
  ZwClose(key);
}

TEST(RegistryFile, ValuesSurviveAReloadAndNoTemporaryFileRemains) {
  zvtest::TempDir dir("registry");
  std::string path = dir / "hive";
  {
    // The block ends the first store's life before the file is looked at and opened again, so what
    // is read later can only come from disk.
    zvnt::FileRegistryStore store(path);
    ASSERT_EQ(store.Load(), STATUS_SUCCESS);
    zvnt::ScopedRegistryStore use(store);
    ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, kService), STATUS_SUCCESS);
    HANDLE key = OpenParameters(true);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, u"EnableCache", 0), STATUS_SUCCESS);
    // The same value is written twice; the reload must find the later 1, not the earlier 0.
    ASSERT_EQ(SetDword(key, u"EnableCache", 1), STATUS_SUCCESS);
    ZwClose(key);
  }
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  // A crash between writing the temporary file and renaming it leaves a stale temporary behind.
  std::ofstream(path + ".tmp") << "half written";
  zvnt::FileRegistryStore reopened(path);
  ASSERT_EQ(reopened.Load(), STATUS_SUCCESS);
  zvnt::RegistryValue value;
  // Key and value are asked for in another letter case than they were written in, so names must
  // ignore case after a reload too.
  ASSERT_EQ(reopened.QueryValue(kService + u"\\PARAMETERS", u"enablecache", &value), STATUS_SUCCESS);
  EXPECT_EQ(value.Type, REG_DWORD);
  ASSERT_EQ(value.Data.size(), 4u);
  // The least significant byte of the DWORD comes first, so the stored 1 is in Data[0].
  EXPECT_EQ(value.Data[0], 1);
}

TEST(RegistryFile, DamagedFileLoadsAsAnError) {
  zvtest::TempDir dir("registry");
  std::ofstream(dir / "hive") << "ZVREG 1\nV 00 4 01\n";
  zvnt::FileRegistryStore store(dir / "hive");
  EXPECT_EQ(store.Load(), STATUS_UNSUCCESSFUL);
  // A failed load must not leave keys behind that look like valid content.
  EXPECT_FALSE(store.KeyExists(kService));
}

}  // namespace
