// Several processes on one hive: concurrent writers lose nothing, and a writer killed inside its
// transaction leaves the state from before it.
#include "platform/win32/registry_hive.h"
#include "platform/win32/tests/registry_fixture.h"
#include "testsupport/child_process.h"

#include <unistd.h>

#include <cstring>

#include <string>
#include <thread>

using namespace zvtest;

namespace {

using RegistryProcesses = RegistryTest;

constexpr const char16_t* kShared = u"SOFTWARE\\Zenvaro\\Shared";
constexpr int kValuesPerWriter = 200;

std::u16string ValueName(int writer, int n) {
  std::string name = "w" + std::to_string(writer) + "-" + std::to_string(n);
  return std::u16string(name.begin(), name.end());
}

// Each value is written through a key opened for it, as the settings store does; every tenth value the
// writer also reads back everything it wrote so far.
int WriteValues(int writer) {
  for (int n = 0; n < kValuesPerWriter; ++n) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kShared, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0)
      return 1;
    const DWORD value = static_cast<DWORD>(writer * 1000 + n);
    if (SetDword(key, ValueName(writer, n).c_str(), value) != ERROR_SUCCESS) return 2;
    if (n % 10 == 9) {
      for (int m = 0; m <= n; ++m) {
        if (ReadValue(key, ValueName(writer, m).c_str()).rc != ERROR_SUCCESS) return 3;
      }
    }
    RegCloseKey(key);
  }
  return 0;
}

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, kShared));
  ChildProcess first([] { return WriteValues(1); });
  ChildProcess second([] { return WriteValues(2); });
  // Two threads of the test process write too, through the one connection the process has.
  int threadResults[2] = {-1, -1};
  std::thread third([&] { threadResults[0] = WriteValues(3); });
  threadResults[1] = WriteValues(4);
  third.join();
  EXPECT_EQ(threadResults[0], 0);
  EXPECT_EQ(threadResults[1], 0);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);

  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kShared, KEY_READ);
  int present = 0;
  for (int writer = 1; writer <= 4; ++writer) {
    for (int n = 0; n < kValuesPerWriter; ++n) {
      const ReadBack r = ReadValue(key, ValueName(writer, n).c_str());
      DWORD value = 0;
      if (r.rc == ERROR_SUCCESS && r.data.size() == 4) std::memcpy(&value, r.data.data(), 4);
      present += value == static_cast<DWORD>(writer * 1000 + n);
    }
  }
  EXPECT_EQ(present, 4 * kValuesPerWriter);
  RegCloseKey(key);
}

// The writer signals through this pipe that it is inside its transaction, then waits to be killed.
int g_inside[2];

void StopBeforeCommit() {
  char byte = 1;
  if (write(g_inside[1], &byte, 1) != 1) _exit(70);
  sleep(60);  // killed long before
  _exit(71);
}

TEST_F(RegistryProcesses, WriterKilledBeforeCommitLeavesTheOldState) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, kShared);
  ASSERT_EQ(SetText(key, u"Value", u"old"), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Doomed"));

  const struct {
    const char* what;
    LSTATUS (*write)();
  } writes[] = {
      {"set", [] {
         HKEY k = CreateKey(HKEY_LOCAL_MACHINE, kShared);
         return SetText(k, u"Value", u"new");
       }},
      {"create", [] {
         HKEY k = nullptr;
         return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Born\\Child", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &k, nullptr);
       }},
      {"delete value", [] {
         HKEY k = CreateKey(HKEY_LOCAL_MACHINE, kShared);
         return RegDeleteValueW(k, u"Value");
       }},
      {"delete key", [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Doomed"); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    ASSERT_EQ(pipe(g_inside), 0);
    ChildProcess writer([&] {
      zv::win32::SetRegistryCommitHook(StopBeforeCommit);
      w.write();
      return 72;  // the hook never returns
    });
    ASSERT_TRUE(ReadByteWithin(g_inside[0], std::chrono::minutes(1)));
    writer.Kill();
    close(g_inside[0]);
    close(g_inside[1]);

    key = CreateKey(HKEY_LOCAL_MACHINE, kShared);
    EXPECT_EQ(TextOf(ReadValue(key, u"Value")), u"old");
    HKEY other = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Born", 0, KEY_READ, &other),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvaro\\Doomed", 0, KEY_READ, &other), ERROR_SUCCESS);
    RegCloseKey(other);
    // The dead writer's lock is gone: this process and the next one write and read on.
    EXPECT_EQ(SetText(key, u"Later", u"written"), ERROR_SUCCESS);
    RegCloseKey(key);
    ChildProcess reader([] {
      HKEY k = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kShared, 0, KEY_READ, &k) != 0) return 1;
      return TextOf(ReadValue(k, u"Later")) == u"written" && TextOf(ReadValue(k, u"Value")) == u"old" ? 0 : 2;
    });
    EXPECT_EQ(reader.Wait(), 0);
  }
}

}  // namespace
