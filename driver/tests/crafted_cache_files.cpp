/*
 * Builds the table of bad cache files once and hands it out by reference. Each row starts from a
 * good file and changes either its bytes or its owners and modes, or leaves both and stops
 * caching, so that the load fails at the check whose trace the row names. That trace may be a
 * fragment, such as "open to others".
 */
#include "driver/tests/crafted_cache_files.h"

#include <algorithm>

#include "driver/tests/cache_image.h"

namespace zv::test {

namespace {

// Writes through this reference change the image in place. The image must be at least a header
// long, and the reference does not outlive a resize.
zv::CacheFileHeader& HeaderOf(std::vector<BYTE>& image) {
  return *reinterpret_cast<zv::CacheFileHeader*>(image.data());
}

}  // namespace

const std::vector<CraftedCacheFile>& CraftedCacheFiles() {
  using Image = std::vector<BYTE>;
  // Two rows depend on 32-bit wrap-around. With 28 bytes an entry, 0x0924924A entries need 2^32 +
  // 24 bytes, which cut to 32 bits is a mere 24; a directory size of 0xFFFFF001 reaches 2^32 with
  // 4095 more. The row past the directory is the plain case: one entry more than fits behind the
  // first 132 bytes.
  static const std::vector<CraftedCacheFile> cases = {
      {"foreign version", [](Image& i) { HeaderOf(i).Version = 0x20001; }, {}, NO_ADMIN_GROUP, false,
       "LdLoadAndCheckHdr: Invalid version 131073, should be 65559"},
      {"garbage", [](Image& i) { std::fill(i.begin(), i.begin() + 4096, 0x5A); }, {}, NO_ADMIN_GROUP, false,
       "LdLoadAndCheckHdr: Invalid version"},
      {"too short", [](Image& i) { i.resize(100); }, {}, NO_ADMIN_GROUP, false, "LdLoadAndCheckHdr: Invalid size"},
      {"being written", [](Image& i) { HeaderOf(i).Flags |= zv::CF_NOTVALID; }, {}, NO_ADMIN_GROUP, false,
       "LdLoadAndCheckHdr: NOTVALID flag detected"},
      {"page size 0", [](Image& i) { HeaderOf(i).PageSize = 0; }, {}, NO_ADMIN_GROUP, false,
       "Invalid page size 0, with sector"},
      {"page size not of sectors", [](Image& i) { HeaderOf(i).PageSize = 1000; }, {}, NO_ADMIN_GROUP, false,
       "Invalid page size 1000"},
      {"page size no power of two", [](Image& i) { HeaderOf(i).PageSize = 3 * 4096; }, {}, NO_ADMIN_GROUP, false,
       "Invalid page size 12288"},
      {"no data page",
       [](Image& i) {
         // Header and real length shrink together, so the file is refused for having no data and
         // not for a size mismatch.
         HeaderOf(i).FileSize = kDirectorySize;
         i.resize(kDirectorySize);
       },
       {}, NO_ADMIN_GROUP, false, "LdLoadAndCheckHdr: No data in file"},
      {"directory wrapping 32 bits", [](Image& i) { HeaderOf(i).DirectorySize = 0xFFFFF001; }, {}, NO_ADMIN_GROUP,
       false, "LdLoadAndCheckHdr: No data in file"},
      {"one sector longer", [](Image& i) { i.resize(i.size() + 512); }, {}, NO_ADMIN_GROUP, false,
       "LdLoadAndCheckHdr: Size mismatch"},
      {"entry count wrapping 32 bits", [](Image& i) { HeaderOf(i).EntryCount = 0x0924924A; }, {}, NO_ADMIN_GROUP,
       false, "LdLoadAndCheckHdr: Tables exceed the directory"},
      {"tables past the directory", [](Image& i) { HeaderOf(i).EntryCount = (kDirectorySize - 132) / 28 + 1; }, {},
       NO_ADMIN_GROUP, false, "LdLoadAndCheckHdr: Tables exceed the directory"},
      {"scrambled memory cache", [](Image& i) { HeaderOf(i).Flags |= zv::CF_ENCRYPTED | zv::CF_MEMORY; }, {},
       NO_ADMIN_GROUP, false, "Encryption can not be specified for memory type"},
      {"file anyone may write", {}, [](CacheFileWriters& w) { w.FileMode = 0666; }, NO_ADMIN_GROUP, false,
       "open to others"},
      {"folder anyone may write", {}, [](CacheFileWriters& w) { w.FolderMode = 01777; }, NO_ADMIN_GROUP, false,
       "open to others"},
      {"file of a user", {}, [](CacheFileWriters& w) { w.FileOwner = 1000; }, NO_ADMIN_GROUP, false,
       "open to others"},
      {"folder of a user", {}, [](CacheFileWriters& w) { w.FolderOwner = 1000; }, NO_ADMIN_GROUP, false,
       "open to others"},
      {"file anyone may read", {}, [](CacheFileWriters& w) { w.FileMode = 0644; }, NO_ADMIN_GROUP, false,
       "open to others"},
      {"group other than admins",
       {},
       [](CacheFileWriters& w) {
         // Group 100 may just read, but the administrators' group given is 27, so even that is too
         // open.
         w.FileGroup = 100;
         w.FileMode = 0640;
       },
       27, false, "open to others"},
      {"caching stopped", {}, {}, NO_ADMIN_GROUP, true, "LdLoadAndCheckHdr: Caching is stopped"},
  };
  return cases;
}

}  // namespace zv::test
