// zv_demo_cache: makes the demo's cache file under $ZENVARO_ROOT while Zenvar is stopped.
//   zv_demo_cache <cache drive letter> <size in MiB> <source drive letter>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/demo_cache.h"
#include "platform/base/utf.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]).size() != 1 || std::string(argv[3]).size() != 1 || std::atoi(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: zv_demo_cache <cache drive letter> <size in MiB> <source drive letter>\n");
    return 2;
  }
  zv::DemoCache demo;
  demo.CacheLetter = static_cast<char16_t>(std::toupper(argv[1][0]));
  demo.SizeBytes = static_cast<std::uint64_t>(std::atoi(argv[2])) << 20;
  demo.SourceLetter = static_cast<char16_t>(std::toupper(argv[3][0]));
  std::string error;
  const int cached = zv::MakeDemoCache(demo, &error);
  if (cached < 0) {
    std::fprintf(stderr, "zv_demo_cache: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s holds %d files of %c:\n", zv::Utf16ToUtf8(zv::DemoCachePath(demo.CacheLetter, &error)).c_str(),
              cached, static_cast<char>(demo.SourceLetter));
  return 0;
}
