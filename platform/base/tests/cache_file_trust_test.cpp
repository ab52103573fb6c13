/*
 * Runs the ownership rule over a table of file, folder and admin group, starting from a pair that
 * passes and changing mostly one property per row. Rows that differ only in mode or group show
 * where a group begins to matter: for the file with any right, for the folder only with write
 * permission.
 */
#include "platform/base/cache_file_trust.h"

#include <gtest/gtest.h>

namespace {

// The two group numbers only have to differ from each other and from 0, root's group.
constexpr std::uint32_t kAdmins = 27;
constexpr std::uint32_t kUsers = 100;
// Group admins with 0660: accepted only while the admin group is known, as the row without one
// shows.
constexpr zv::FileOwnership kFile{0, kAdmins, zv::CACHE_FILE_MODE};
constexpr zv::FileOwnership kFolder{0, 0, 0755};

}  // namespace

TEST(CacheFileTrust, OnlyRootAndTheAdminGroupMayUseACacheFile) {
  const struct {
    const char* what;
    zv::FileOwnership file;
    zv::FileOwnership folder;
    std::optional<std::uint32_t> admins;
    bool trusted;
  } cases[] = {
      {"as a new cache file is made", kFile, kFolder, kAdmins, true},
      {"root's alone", {0, 0, 0600}, kFolder, std::nullopt, true},
      {"root's group may write", {0, 0, 0660}, {0, 0, 0775}, std::nullopt, true},
      {"admin group unknown", kFile, kFolder, std::nullopt, false},
      {"a user's file", {1000, kAdmins, 0600}, kFolder, kAdmins, false},
      {"others may read", {0, 0, 0644}, kFolder, kAdmins, false},
      {"others may write", {0, 0, 0602}, kFolder, kAdmins, false},
      {"another group may read", {0, kUsers, 0640}, kFolder, kAdmins, false},
      {"another group without rights", {0, kUsers, 0600}, kFolder, kAdmins, true},
      {"a user's folder", kFile, {1000, 0, 0755}, kAdmins, false},
      {"others may write the folder", kFile, {0, 0, 01777}, kAdmins, false},
      {"another group may write the folder", kFile, {0, kUsers, 0775}, kAdmins, false},
      {"the admin group may write the folder", kFile, {0, kAdmins, 02775}, kAdmins, true},
      {"another group may list the folder", kFile, {0, kUsers, 0755}, kAdmins, true},
  };
  // The row's text is printed on a mismatch, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) EXPECT_EQ(zv::IsTrustedCacheFile(c.file, c.folder, c.admins), c.trusted) << c.what;
}
