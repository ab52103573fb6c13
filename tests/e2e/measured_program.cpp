// The application the speed check times: it reads every other file of its own folder once, unbuffered, and
// ends. It takes no arguments, as the timed start passes none.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

int main() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  const std::string program(self, static_cast<size_t>(length));
  const std::string folder = program.substr(0, program.rfind('/'));
  // Like an application that loads before it opens its documents.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  constexpr size_t kChunk = 1 << 16;
  void* buffer = nullptr;
  if (::posix_memalign(&buffer, 4096, kChunk) != 0) return 1;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    if (path == program) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      ::close(fd);
      continue;
    }
    while (::read(fd, buffer, kChunk) > 0) {
    }
    ::close(fd);
  }
  ::closedir(dir);
  std::free(buffer);
  return 0;
}
