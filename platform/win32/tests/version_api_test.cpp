#include "platform/win32/version_api.h"

#include "platform/base/utf.h"
#include "testsupport/program_stand_in.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The fixed version information of a file, as a program reads it.
std::optional<VS_FIXEDFILEINFO> FixedInfo(const std::u16string& file) {
  // Starts at a value other than 0, so the check below shows that the call cleared it, also for
  // files without a version.
  DWORD handle = 7;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return std::nullopt;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(file.c_str(), handle, size, block.data())) return std::nullopt;
  LPVOID fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length) || length != sizeof(VS_FIXEDFILEINFO)) return std::nullopt;
  return *static_cast<const VS_FIXEDFILEINFO*>(fixed);
}

TEST(FileVersion, TheProgramReportsItsBuiltInVersion) {
  zvtest::ProgramStandIn program("ZVRES 1\nversion 2.3.1.25\n");
  const auto info = FixedInfo(zv::Utf8ToUtf16(program.file()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(info->dwFileVersionMS, 0x00020003u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00010019u);

  std::vector<BYTE> block(GetFileVersionInfoSizeW(zv::Utf8ToUtf16(program.file()).c_str(), nullptr));
  ASSERT_TRUE(GetFileVersionInfoW(zv::Utf8ToUtf16(program.file()).c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  LPVOID value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
  // 8 bytes cannot hold the block, so nothing is copied and the call fails.
  EXPECT_FALSE(GetFileVersionInfoW(zv::Utf8ToUtf16(program.file()).c_str(), 0, 8, block.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FileVersion, OtherFilesAndProgramsWithoutOneHaveNone) {
  zvtest::ProgramStandIn program("ZVRES 1\nversion 2.3.1.25\n");
  // The content is well formed, but the file is not the running program, so its version must not
  // be reported.
  program.WriteFile("other.dll", "ZVRES 1\nversion 9.9.9.9\n");
  EXPECT_FALSE(FixedInfo(zv::Utf8ToUtf16(program.folder() + "/other.dll")));
  // FixedInfo returns as soon as the size is 0, so this is still the error of the size call.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_FALSE(FixedInfo(zv::Utf8ToUtf16(program.folder() + "/missing")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  zvtest::ProgramStandIn unversioned("ZVRES 1\nstring 1 no version here\n");
  EXPECT_FALSE(FixedInfo(zv::Utf8ToUtf16(unversioned.file())));
}

}  // namespace
