// A folder of one test's own under the system's temporary folder: made empty and for the user
// alone, removed with all it holds when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

// Named "<prefix>-<process id>-<running test>-<n>" (n counts the folders the process made), so
// parallel runs, the tests of one run and two folders of one test never share one.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string_view prefix = "zelvio-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& inside) const {
    return path_ / inside;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
