#include "controlpanel/allocate_cache_file.h"

#include "common/cache_file_format.h"

namespace zv {
namespace {

constexpr std::uint32_t kNewDirectorySize = 0x100000;

bool IsOpen(HANDLE file) { return file != nullptr && file != INVALID_HANDLE_VALUE; }

// A handle of the port, closed on every path.
class PortHandle {
 public:
  PortHandle(AllocationFiles& files, HANDLE file) : m_files(files), m_file(file) {}
  ~PortHandle() { Close(); }
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;
  HANDLE Get() const { return m_file; }
  bool IsOpen() const { return zv::IsOpen(m_file); }
  void Reset(HANDLE file) {
    Close();
    m_file = file;
  }
  void Close() {
    if (IsOpen()) m_files.Close(m_file);
    m_file = nullptr;
  }

 private:
  AllocationFiles& m_files;
  HANDLE m_file;
};

// A file marked not valid is half written: its tables cannot be trusted, so it is made anew.
bool IsReusable(const CacheFile& image, std::uint32_t flags) {
  return image.Header.Version == CACHE_FILE_VERSION && (image.Header.Flags & CF_NOTVALID) == 0 &&
         (image.Header.Flags & CF_ENCRYPTED) == (flags & CF_ENCRYPTED);
}

void BuildEmptyDirectory(CacheFile& image, std::uint32_t pageSize, const AllocationJob& job) {
  image = CacheFile();
  CacheFileHeader& header = image.Header;
  header.Version = CACHE_FILE_VERSION;
  header.EntryCount = 0;
  header.ExtentCount = 1;
  header.PageSize = pageSize;
  header.Flags = job.Flags;
  header.RandomReadSpeed = -1;
  header.DirectorySize = kNewDirectorySize;
  header.BuildTime = 0;
  header.FileSize = job.Size / pageSize * pageSize;
  const std::uint64_t start = header.DirectorySize / pageSize;
  image.FreeList = {{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(header.FileSize / pageSize - start)}};
}

// A kept file that is as large as wanted or larger: trimmed to the size, its directory rewritten.
bool KeepAndShrink(const AllocationJob& job, AllocationFiles& files, CacheFile& image, HANDLE file) {
  if (image.Header.FileSize != job.Size) {
    image.Shrink(job.Size);
    if (!files.SetSize(file, job.Size)) return false;
  }
  return files.WriteDirectory(image, file);
}

// A new or grown file: sized through its open handle, which is then closed, and the prepared directory written
// through a fresh one.
bool SizeAndWriteDirectory(AllocationRequest& request, AllocationFiles& files, CacheFile& image, PortHandle& file) {
  const AllocationJob& job = request.Job;
  const bool sized = job.Size >= MIN_CACHE_FILE_SIZE && files.SetSize(file.Get(), job.Size);
  request.Progress = 90;
  file.Close();
  if (!sized) return false;
  CacheFile discarded;
  PortHandle again(files, files.Open(job.Path, discarded));
  return again.IsOpen() && files.WriteDirectory(image, again.Get());
}

bool Allocate(AllocationRequest& request, AllocationFiles& files) {
  const AllocationJob& job = request.Job;
  if (job.Size == 0) {
    files.DeleteWithFolder(job.Path);
    return true;
  }
  CacheFile image;
  PortHandle file(files, files.Open(job.Path, image));
  if (file.IsOpen() && IsReusable(image, job.Flags)) {
    image.Header.Flags = job.Flags;
    if (image.Header.FileSize >= job.Size) return KeepAndShrink(job, files, image, file.Get());
    image.Extend(job.Size);
  } else {
    file.Close();
    // A file that cannot be removed cannot be made anew.
    if (!files.Delete(job.Path)) return false;
    const std::uint32_t pageSize = files.SectorSize(job.Path);
    if (pageSize == 0 || job.Size < MIN_CACHE_FILE_SIZE) return false;
    BuildEmptyDirectory(image, pageSize, job);
    file.Reset(files.Create(job.Path));
    if (!file.IsOpen()) return false;
  }
  return SizeAndWriteDirectory(request, files, image, file);
}

}  // namespace

void AllocateCacheFileThread(AllocationRequest& request, AllocationFiles& files) {
  bool succeeded = false;
  try {
    succeeded = Allocate(request, files);
  } catch (...) {
    succeeded = false;
  }
  if (!succeeded && request.Job.Size != 0) {
    try {
      files.Delete(request.Job.Path);
    } catch (...) {
    }
  }
  if (!succeeded) request.Failed = 1;
  request.Progress = 100;
  request.Done = true;
}

}  // namespace zv
