// A program that reads files unbuffered, over and over, until it is stopped or five minutes went by: the
// end-to-end tests run it from a volume so that the driver names it as the reader of its files.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

int main(int argc, char** argv) {
  constexpr std::size_t kChunk = 1 << 16;
  void* buffer = nullptr;
  if (::posix_memalign(&buffer, 4096, kChunk) != 0) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int i = 1; i < argc; ++i) {
      int fd = ::open(argv[i], O_RDONLY | O_DIRECT | O_CLOEXEC);
      if (fd < 0) fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      while (::read(fd, buffer, kChunk) > 0) {
      }
      ::close(fd);
    }
  }
  std::free(buffer);
  return 0;
}
