#include "common/scratch.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <string>
#include <system_error>

namespace test_support {
namespace {

long process_id() {
#ifdef _WIN32
  return static_cast<long>(::_getpid());
#else
  return static_cast<long>(::getpid());
#endif
}

// The running test's name as a folder name: letters, digits and '-' only (a parameterised
// test's name holds '/').
std::string test_name() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "-" + info->name() : "none";
  for (char& c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!plain) c = '-';
  }
  return name;
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view prefix) {
  static std::atomic<int> made{0};
  path_ = std::filesystem::temp_directory_path() /
          (std::string(prefix) + "-" + std::to_string(process_id()) + "-" + test_name() + "-" +
           std::to_string(++made));
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // left by an earlier process of the same id
  if (!std::filesystem::create_directories(path_, ec)) {
    ADD_FAILURE() << "cannot make the scratch folder " << path_ << ": " << ec.message();
    return;
  }
  // For the user alone, as the folders the program makes for its own files are.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace test_support
