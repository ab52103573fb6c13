/*
 * Drives the registry functions against hive files kept under a test root. The fixture carries
 * three alias names, so the tests are reported in groups for keys, values and hives while sharing
 * one setup. Most tests make a key with CreateKey, write through SetDword, SetText or
 * RegSetValueExW, and read back with ReadValue. The hive tests also look at the files behind the
 * keys and at what another user may do with them.
 */
#include "platform/win32/registry_hive_files.h"
#include "platform/win32/tests/registry_fixture.h"
#include "testsupport/child_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace zvtest;
using zv::win32::RegistryHiveKind;
using zv::win32::RegistryHivePath;

namespace {

using RegistryKeys = RegistryTest;
using RegistryValues = RegistryTest;
using RegistryHives = RegistryTest;

TEST_F(RegistryKeys, CreateOpenAndCloseIgnoringCase) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Deep\\Path", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle must be known as closed, so the second close fails.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // The same path in other case and with a trailing backslash must find the existing key instead
  // of making a second one.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\ZENVARO\\deep\\path\\", 0, nullptr, 0, KEY_READ,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY same = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);  // the key itself
  EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Starts as non-null to show that a failed open clears the output handle.
  HKEY missing = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Nothing", 0, KEY_READ, &missing),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  // Closing a predefined root reports success, although no open call returned it.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryKeys, RefusesBadPathsHandlesAndOptions) {
  // A leading backslash and an empty name in the middle are refused, while one trailing backslash
  // is accepted.
  const struct { const char16_t* path; LSTATUS rc; } paths[] = {
      {u"\\SOFTWARE", ERROR_BAD_PATHNAME},
      {u"SOFTWARE\\\\Zenvaro", ERROR_BAD_PATHNAME},
      {u"SOFTWARE\\Zenvaro\\", ERROR_SUCCESS},
  };
  for (const auto& c : paths) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.rc);
    // The handle is still null after a refused path, so the result of this close is not checked.
    RegCloseKey(key);
  }
  HKEY key = nullptr;
  // A volatile key is refused outright rather than stored as a lasting one.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 1 /* volatile */, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);

  // A made-up handle value has to be turned down by each call with an error.
  const HKEY bogus = reinterpret_cast<HKEY>(0x4000);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(bogus, u"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(bogus, u"x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExW(bogus, u"x", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryKeys, HandlesCarryTheirRights) {
  HKEY made = CreateKey(HKEY_CURRENT_USER, u"Software\\Rights");
  ASSERT_EQ(SetDword(made, u"v", 1), ERROR_SUCCESS);
  RegCloseKey(made);
  // KEY_WRITE does not include reading: a handle opened with it can set the value but not query
  // it.
  struct { REGSAM access; bool canQuery, canSet; } cases[] = {
      {KEY_READ, true, false},     {GENERIC_READ, true, false}, {KEY_SET_VALUE, false, true},
      {KEY_WRITE, false, true},    {KEY_ALL_ACCESS, true, true}, {KEY_READ | KEY_WRITE, true, true},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    // The open succeeds for every row; the rights take effect when the handle is used.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, c.access, &key), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, u"v", 7), c.canSet ? ERROR_SUCCESS : ERROR_ACCESS_DENIED) << std::hex << c.access;
    // The value does not exist, which shows the order of the checks: without the right to set, the
    // answer is "access denied" and not "not found".
    EXPECT_EQ(RegDeleteValueW(key, u"nothing"), c.canSet ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size),
              c.canQuery ? ERROR_SUCCESS : ERROR_ACCESS_DENIED)
        << std::hex << c.access;
    RegCloseKey(key);
  }
}

TEST_F(RegistryKeys, DeletingKeys) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software\\Tree\\Leaf"));
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_ACCESS_DENIED);  // has a sub-key
  // The refused delete must leave the parent key in place.
  HKEY tree = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tree", 0, KEY_READ, &tree), ERROR_SUCCESS);
  RegCloseKey(tree);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\Missing"), ERROR_FILE_NOT_FOUND);
  // An empty path names no sub-key, so the root itself cannot be deleted this way.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_INVALID_PARAMETER);

  // Opens the leaf that is still there from above. The handle stays open across the delete that
  // follows.
  HKEY leaf = CreateKey(HKEY_CURRENT_USER, u"Software\\Tree\\Leaf");
  ASSERT_EQ(SetDword(leaf, u"Gone", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"SOFTWARE\\tree\\LEAF"), ERROR_SUCCESS);
  // The open handle names a key that no longer exists, even once one of the same name is made again.
  HKEY again = CreateKey(HKEY_CURRENT_USER, u"Software\\Tree\\Leaf");
  EXPECT_EQ(ReadValue(leaf, u"Gone").rc, ERROR_KEY_DELETED);
  EXPECT_EQ(SetDword(leaf, u"Gone", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(ReadValue(again, u"Gone").rc, ERROR_FILE_NOT_FOUND);  // values went with the key
  RegCloseKey(again);
  RegCloseKey(leaf);
  // The leaf has to go first, since a key with a sub-key cannot be deleted.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_SUCCESS);
}

TEST_F(RegistryValues, EveryTypeRoundTrips) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Types");
  // The length of 9 units keeps the inner NULs and the closing empty string; without it the text
  // would end after "one".
  const std::u16string multi(u"one\0two\0\0", 9);
  const std::u16string text(u"caf\u00e9");
  // The text rows are built from a pair of pointers, and their end includes the terminator: "café"
  // is 4 units, so 10 bytes are stored.
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
      {u"Binary", REG_BINARY, {0, 0xFF, 0, 0x80, 7}},
      {u"Empty", REG_BINARY, {}},
      {u"Text", REG_SZ, {reinterpret_cast<const BYTE*>(text.c_str()),
                         reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1)}},
      {u"Expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}},
      {u"Multi", REG_MULTI_SZ, {reinterpret_cast<const BYTE*>(multi.data()),
                                reinterpret_cast<const BYTE*>(multi.data() + multi.size())}},
      {u"", REG_SZ, {'d', 0, 0, 0}},  // the key's default value
  };
  // All values are written before the first is read, so a write that damaged another value would
  // show. The empty row passes size 0, possibly with a null pointer, and must be accepted.
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  }
  for (const auto& c : cases) {
    const ReadBack r = ReadValue(key, c.name);
    EXPECT_EQ(r.rc, ERROR_SUCCESS);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.data, c.data);
  }
  // Index 7 is the row with the empty name; a row added before it shifts this number.
  EXPECT_EQ(ReadValue(key, nullptr).data, cases[7].data);  // null names the default value too
  RegCloseKey(key);
}

TEST_F(RegistryValues, NamesIgnoreCaseAndWritesReplace) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Case");
  ASSERT_EQ(SetText(key, u"InstallLang", u"English"), ERROR_SUCCESS);
  // Writing under another spelling replaces the value along with its type: the text becomes a
  // number, and no second value appears.
  ASSERT_EQ(SetDword(key, u"INSTALLLANG", 5), ERROR_SUCCESS);
  const ReadBack r = ReadValue(key, u"installlang");
  EXPECT_EQ(r.type, REG_DWORD);
  EXPECT_EQ(r.data, (std::vector<BYTE>{5, 0, 0, 0}));
  EXPECT_EQ(RegDeleteValueW(key, u"InstallLANG"), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue(key, u"InstallLang").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"InstallLang"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryValues, SizesAndShortBuffers) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Sizes");
  // Six letters and the terminator, two bytes each.
  ASSERT_EQ(SetText(key, u"Name", u"abcdef"), ERROR_SUCCESS);  // 14 bytes
  DWORD type = 0, size = 0;
  // A null buffer asks for the size alone and counts as success.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 14u);
  BYTE buffer[16];
  // With too little room the call reports the full 14 bytes needed, so the caller can allocate and
  // try again. The type is filled in as well.
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(type, REG_SZ);
  // A buffer without a size is refused, because the call could not know how much room it has.
  EXPECT_EQ(RegQueryValueExW(key, u"Name", nullptr, &type, buffer, nullptr), ERROR_INVALID_PARAMETER);
  size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  // Null data is refused when the size says there are bytes to store.
  EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

// A string stored without its NUL is terminated for a caller that left room, and only then.
TEST_F(RegistryValues, UnterminatedStringsGetATerminatorWhenThereIsRoom) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Strings");
  const char16_t abc[] = {u'a', u'b', u'c'};
  for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_BINARY}) {
    ASSERT_EQ(RegSetValueExW(key, u"Raw", 0, type, reinterpret_cast<const BYTE*>(abc), sizeof abc), ERROR_SUCCESS);
    // The data takes 6 bytes and a terminator 2 more. Room for 7 is half a character short, so
    // nothing is added; 8 is the first size that fits it.
    const struct { DWORD room; bool terminated; } rooms[] = {{6, false}, {7, false}, {8, true}, {20, true}};
    for (const auto& r : rooms) {
      BYTE buffer[20];
      // The filler tells untouched bytes from a written zero. The buffer always has 20 bytes, so
      // bytes 6 and 7 can be read even when the call is told of less room.
      std::memset(buffer, 0xEE, sizeof buffer);
      DWORD size = r.room;
      ASSERT_EQ(RegQueryValueExW(key, u"Raw", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
      // The size stays that of the stored data, even when a terminator was added behind it.
      EXPECT_EQ(size, 6u);
      const bool terminated = buffer[6] == 0 && buffer[7] == 0;
      // REG_BINARY is not text, so it never gets a terminator.
      EXPECT_EQ(terminated, r.terminated && type != REG_BINARY) << type << " room " << r.room;
      if (!terminated) {
        EXPECT_EQ(buffer[6], 0xEE);  // nothing written beyond the data
      }
    }
  }
  RegCloseKey(key);
}

TEST_F(RegistryHives, LiveUnderTheRootApart) {
  HKEY user = CreateKey(HKEY_CURRENT_USER, u"Software\\Zenvaro");
  ASSERT_EQ(SetDword(user, u"Only", 1), ERROR_SUCCESS);
  RegCloseKey(user);
  HKEY machine = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro");
  // The same names under the other root are a separate key in a separate file.
  EXPECT_EQ(ReadValue(machine, u"Only").rc, ERROR_FILE_NOT_FOUND);
  RegCloseKey(machine);

  const std::string hklm = RegistryHivePath(RegistryHiveKind::LocalMachine);
  const std::string hkcu = RegistryHivePath(RegistryHiveKind::CurrentUser);
  EXPECT_EQ(hklm, m_root.path() + "/var/lib/zenvaro/registry/hklm.db");
  // The user id is part of the path, which gives each user a hive of their own.
  EXPECT_EQ(hkcu, m_root.path() + "/var/lib/zenvaro/registry/hkcu/" + std::to_string(geteuid()) + "/hkcu.db");
  struct stat st;
  ASSERT_EQ(stat(hklm.c_str(), &st), 0);
  // The mask 07777 keeps the sticky and set-id bits in the comparison, not just the nine
  // permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ASSERT_EQ(stat(hkcu.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((m_root.path() + "/var/lib/zenvaro/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((m_root.path() + "/var/lib/zenvaro/registry/hkcu").c_str(), &st), 0);
  // Anyone may add a folder here, while the sticky bit keeps users from removing each other's.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  // Cutting at the last slash gives the user's own folder. lstat looks at the entry itself, so a
  // symbolic link in its place would not pass as the folder.
  ASSERT_EQ(lstat(hkcu.substr(0, hkcu.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(RegistryHives, NewHivesHoldTheirTopKeys) {
  const struct { HKEY root; const char16_t* name; } tops[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE"}, {HKEY_LOCAL_MACHINE, u"SYSTEM"}, {HKEY_CURRENT_USER, u"Software"}};
  for (const auto& t : tops) {
    HKEY key = nullptr;
    // Opens and does not create, so the keys must already be there in a hive that no test has
    // written to.
    EXPECT_EQ(RegOpenKeyExW(t.root, t.name, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
}

TEST_F(RegistryHives, DriverParametersKeyAndShellRead) {
  HKEY params = CreateKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Zenvar\\Parameters");
  ASSERT_EQ(SetDword(params, u"EnableCache", 0), ERROR_SUCCESS);
  ASSERT_EQ(SetText(params, u"CacheFileName", u"12345678.zvc"), ERROR_SUCCESS);
  RegCloseKey(params);

  HKEY again = nullptr;
  // Every part of the path is spelled in another case than at creation.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\services\\zenvar\\parameters", 0,
                          KEY_READ, &again),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadValue(again, u"enablecache").data, (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(TextOf(ReadValue(again, u"CACHEFILENAME")), u"12345678.zvc");
  RegCloseKey(again);

  HKEY session = CreateKey(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager");
  // 19 characters and two NULs: one ends the string, the other ends the list.
  const std::u16string boot(u"autocheck autochk *\0\0", 21);
  ASSERT_EQ(RegSetValueExW(session, u"BootExecute", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(boot.data()),
                           static_cast<DWORD>(boot.size() * 2)),
            ERROR_SUCCESS);
  RegCloseKey(session);
  char16_t buffer[512];
  DWORD type = 0, size = sizeof buffer;
  // Takes the root and the sub-key in one call, with no handle for the caller to close. The size
  // goes in and comes back in bytes, hence the division by 2 below.
  EXPECT_EQ(SHGetValueW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Session Manager",
                        u"BootExecute", &type, buffer, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_MULTI_SZ);
  EXPECT_EQ(std::u16string(buffer, size / 2), boot);
  EXPECT_EQ(SHGetValueW(HKEY_LOCAL_MACHINE, u"System\\Nowhere", u"BootExecute", &type, buffer, &size),
            ERROR_FILE_NOT_FOUND);
}

// Another user reads the local machine but cannot change it; their own hive is theirs to write.
TEST_F(RegistryHives, LocalMachineIsReadOnlyForOthers) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\zenvaro\\Settings");
  ASSERT_EQ(SetDword(key, u"powersave", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software"));  // makes the shared folder of user hives
  const std::string hklm = RegistryHivePath(RegistryHiveKind::LocalMachine);
  // Root can become another user in the child. Any other user cannot, so the hive and the files
  // beside it lose their write permission instead.
  const bool root = geteuid() == 0;
  if (root) {
    // Lets the other user pass through the test folder to the hive.
    ASSERT_EQ(chmod(m_root.path().c_str(), 0755), 0);
  } else {
    for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(chmod((hklm + suffix).c_str(), 0444), 0);
  }
  // The child reports by exit code: 1 to 8 name the step that went wrong, 80 a failed change of
  // user, and 90 leads to a skip.
  enum { kOk = 0, kUnreachable = 90 };
  ChildProcess child([&] {
    // The group must change first, because after setuid the process no longer has the right to
    // change it.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) return 80;
    if (access(hklm.c_str(), R_OK) != 0) return int(kUnreachable);  // the test folder is closed to others
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\zenvaro\\zenvaro\\settings", 0, KEY_READ, &k) != 0) return 1;
    if (ReadValue(k, u"powersave").data != std::vector<BYTE>{1, 0, 0, 0}) return 2;
    if (SetDword(k, u"powersave", 0) != ERROR_ACCESS_DENIED) return 3;
    RegCloseKey(k);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\zenvaro\\Settings", 0, 0x2001F, &k) !=
        ERROR_ACCESS_DENIED)
      return 4;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr) !=
        ERROR_ACCESS_DENIED)
      return 5;
    // The predefined root was not opened with chosen rights, so here the refusal must come from
    // the access to the hive.
    if (SetDword(HKEY_LOCAL_MACHINE, u"Top", 1) != ERROR_ACCESS_DENIED) return 6;
    if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\zenvaro\\Settings") != ERROR_ACCESS_DENIED) return 7;
    HKEY mine = nullptr;
    // The user's own hive stays writable, so the refusals above belong to the local machine and
    // not to the user as such.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mine,
                        nullptr) != 0 ||
        SetDword(mine, u"x", 1) != 0)
      return 8;
    RegCloseKey(mine);
    return int(kOk);
  });
  const int result = child.Wait();
  // Decided in the parent, since a skip recorded in the child process would not reach the test
  // report.
  if (result == kUnreachable) GTEST_SKIP() << "the test folder is not reachable for another user";
  EXPECT_EQ(result, kOk);
  // Asks for read access alone, because the hive files may still be read-only from above. The
  // value must be unchanged after the refused writes.
  key = CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\zenvaro\\Settings", KEY_READ);
  EXPECT_EQ(ReadValue(key, u"powersave").data, (std::vector<BYTE>{1, 0, 0, 0}));
  RegCloseKey(key);
}

}  // namespace
