#include "platform/win32/module_api.h"

#include "platform/base/utf.h"
#include "testsupport/program_stand_in.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace {

// The expected lengths below rest on string 7 having ten characters; string 8 is present but
// empty.
constexpr char kPack[] =
    "ZVRES 1\n"
    "string 7 Hallo Welt\n"
    "string 8 \n";

class ModuleApi : public ::testing::Test {
 protected:
  std::u16string PathOf(const std::string& relative) const { return zv::Utf8ToUtf16(m_program.folder() + "/" + relative); }

  // The program has a string 7 too, eleven characters long against ten in the pack, so a lookup in
  // the wrong module shows in the returned length.
  zvtest::ProgramStandIn m_program{"ZVRES 1\nstring 7 Hello world\n"};
};

TEST_F(ModuleApi, LoadStringCopiesTruncatesAndTerminates) {
  m_program.WriteFile("lang/de/zenvarorc.dll", kPack);
  const HMODULE pack = LoadLibraryW(PathOf("lang/de/zenvarorc.dll").c_str());
  ASSERT_NE(pack, nullptr);

  // The result counts the characters copied without the terminator: a buffer of 10 holds nine
  // characters and the terminator, so it yields 9 and "Hallo Wel".
  const struct { int bufferMax; int result; const char16_t* text; } cases[] = {
      {64, 10, u"Hallo Welt"},
      {11, 10, u"Hallo Welt"},  // exactly room for the terminator
      {10, 9, u"Hallo Wel"},
      {2, 1, u"H"},
      {1, 0, u""},
  };
  for (const auto& c : cases) {
    WCHAR buffer[65];  // one more than the largest case, to see what lies behind it
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(LoadStringW(pack, 7, buffer, c.bufferMax), c.result) << c.bufferMax;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.bufferMax;
    EXPECT_EQ(buffer[c.bufferMax], u'#') << "wrote behind the buffer of " << c.bufferMax;
  }

  // The old text makes the check of buffer[0] meaningful: the failing call itself has to write the
  // terminator.
  WCHAR buffer[16] = u"stale";
  EXPECT_EQ(LoadStringW(pack, 9, buffer, 16), 0);  // missing: empty text, error set
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringW(pack, 0x10007, buffer, 16), 0);  // ids are 16 bits: no wrap onto 7
  // An empty string gives 0 just as a missing one does, so the count alone does not tell them
  // apart.
  EXPECT_EQ(LoadStringW(pack, 8, buffer, 16), 0);
  EXPECT_EQ(LoadStringW(pack, 7, nullptr, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The program's own strings: through the null instance and its module handle alike.
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 16), 11);
  EXPECT_EQ(std::u16string(buffer), u"Hello world");
  EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 7, buffer, 16), 11);
  EXPECT_TRUE(FreeLibrary(pack));
}

TEST_F(ModuleApi, ZeroLengthCallLendsTheTextItself) {
  m_program.WriteFile("pack.dll", kPack);
  const HMODULE pack = LoadLibraryW(PathOf("pack.dll").c_str());
  ASSERT_NE(pack, nullptr);
  const WCHAR* text = nullptr;
  // With a size of 0 the buffer argument is taken as the address of a pointer, and the call stores
  // there where the text lies instead of copying it.
  EXPECT_EQ(LoadStringW(pack, 7, reinterpret_cast<LPWSTR>(&text), 0), 10);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string_view(text, 10), u"Hallo Welt");
  const WCHAR* again = nullptr;
  EXPECT_EQ(LoadStringW(pack, 7, reinterpret_cast<LPWSTR>(&again), 0), 10);
  EXPECT_EQ(again, text);  // the same read-only copy each time
  EXPECT_TRUE(FreeLibrary(pack));
}

TEST_F(ModuleApi, LoadCountsReferencesToOneFile) {
  m_program.WriteFile("lang/de/zenvarorc.dll", kPack);
  const HMODULE first = LoadLibraryW(PathOf("lang/de/zenvarorc.dll").c_str());
  // Backslashes and the ".." step lead to the same file, so this load returns the first handle and
  // raises its count to two.
  const HMODULE second = LoadLibraryW(PathOf("lang\\de\\..\\de\\zenvarorc.dll").c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(second, first);
  EXPECT_NE(first, GetModuleHandleW(nullptr));

  WCHAR path[512];
  const DWORD length = GetModuleFileNameW(first, path, 512);
  EXPECT_EQ(std::u16string(path, length),
            zv::Utf8ToUtf16(std::filesystem::canonical(m_program.folder() + "/lang/de/zenvarorc.dll").string()));

  WCHAR buffer[16];
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(LoadStringW(first, 7, buffer, 16), 10);  // one reference left
  EXPECT_TRUE(FreeLibrary(second));
  // The second release brought the count to zero: the old handle value is now refused for reading
  // and for another release.
  EXPECT_EQ(LoadStringW(first, 7, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ModuleApi, RefusesWhatIsNotAWholeResourceFile) {
  // The unknown escape in the last line spoils the whole file, although string 1 before it is well
  // formed.
  m_program.WriteFile("broken.dll", "ZVRES 1\nstring 1 good\nstring 2 bad\\q\n");
  // The literal is split after \x7F because E is a hex digit and would otherwise be read as part
  // of the escape.
  m_program.WriteFile("code.dll", "\x7F" "ELF\x02\x01\x01");
  std::filesystem::create_directories(m_program.folder() + "/folder.dll");
  ASSERT_EQ(::mkfifo((m_program.folder() + "/fifo.dll").c_str(), 0600), 0);
  const struct { const char* name; DWORD error; } cases[] = {
      {"broken.dll", ERROR_BAD_EXE_FORMAT},
      {"code.dll", ERROR_BAD_EXE_FORMAT},
      {"missing.dll", ERROR_MOD_NOT_FOUND},
      {"nofolder/x.dll", ERROR_MOD_NOT_FOUND},
      {"folder.dll", ERROR_ACCESS_DENIED},
      {"fifo.dll", ERROR_ACCESS_DENIED},  // refused at once, not waited on
  };
  for (const auto& c : cases) {
    // Cleared so that the code checked below comes from this load and not from the case before.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(PathOf(c.name).c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

TEST_F(ModuleApi, ProgramFileNameAndItsTruncation) {
  const std::u16string program = zv::Utf8ToUtf16(m_program.file());
  std::vector<WCHAR> buffer(program.size() + 1);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())), program.size());
  EXPECT_EQ(std::u16string(buffer.data()), program);

  SetLastError(0);
  // A size of 5 keeps four characters and the terminator, yet the call returns the full 5. A
  // result equal to the size is thus the sign of a cut name.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 5), 5u);
  EXPECT_EQ(std::u16string(buffer.data()), program.substr(0, 4));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  zv::win32::OverrideProgramFile({});
  EXPECT_EQ(zv::win32::ProgramFilePath(), std::filesystem::read_symlink("/proc/self/exe").string());
  zv::win32::OverrideProgramFile(m_program.file());
}

TEST_F(ModuleApi, MalformedProgramResourcesKeepThePreviousOnes) {
  // The bad escape refuses the new text as a whole, so string 7 still has the eleven characters
  // the fixture gave it.
  EXPECT_FALSE(zv::win32::SetProgramResources("ZVRES 1\nstring 7 \\z\n"));
  WCHAR buffer[16];
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 16), 11);
}

}  // namespace
