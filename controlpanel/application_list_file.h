// application.ini as the applications-priority dialog reads and rewrites it.
#pragma once

#include <string>
#include <vector>

namespace zv {

class ApplicationListFile {
 public:
  virtual ~ApplicationListFile() = default;
  // The file's lines; false when it cannot be read.
  virtual bool ReadLines(std::vector<std::u16string>* lines) = 0;
  // Replaces the file whole (a reader sees the old file or the new one); false with the cause in words.
  virtual bool Rewrite(const std::u16string& text, std::u16string* cause) = 0;
  // The file's path, for messages.
  virtual std::u16string Path() const = 0;
};

// application.ini in the data folder.
class DataFolderApplicationList final : public ApplicationListFile {
 public:
  bool ReadLines(std::vector<std::u16string>* lines) override;
  bool Rewrite(const std::u16string& text, std::u16string* cause) override;
  std::u16string Path() const override;
};

}  // namespace zv
