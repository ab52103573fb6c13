/*
 * Copies the stream's whole buffer in binary mode, so the bytes come back unchanged.
 */
#include "testsupport/file_text.h"

#include <fstream>
#include <sstream>

namespace zvtest {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zvtest
