// Diagnostic lines: exact bytes, and whole lines when many threads log at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.h"

namespace {

namespace fs = std::filesystem;

// Sends standard error to a file for the life of the object.
class StderrToFile {
 public:
  StderrToFile() {
    std::string tmpl = (fs::temp_directory_path() / "shell_log_XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    path_ = tmpl;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    restore();
    fs::remove(path_);
  }
  // Everything written so far (ends the redirection).
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

TEST(ShellLog, OneLineEachCallExactlyAsGiven) {
  StderrToFile capture;
  errno = EACCES;
  shell::log_line("[cookies] persist: write tmp: No space left on device");
  EXPECT_EQ(errno, EACCES);  // a failure's errno survives logging it
  shell::log_line("");
  shell::log_line(std::string("nul\0inside", 10));
  EXPECT_EQ(capture.text(), "[cookies] persist: write tmp: No space left on device\n\n" +
                                std::string("nul\0inside\n", 11));
}

TEST(ShellLog, LinesOfManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  StderrToFile capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long enough that two unsynchronised writers would visibly cut into each other.
      const std::string body(2000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) shell::log_line("[t" + std::to_string(t) + "] " + body);
    });
  }
  for (auto& th : threads) th.join();

  std::istringstream in(capture.text());
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_EQ(line.size(), 5u + 2000u) << "line " << count;
    const char c = line[5];
    EXPECT_EQ(line, "[t" + std::to_string(c - 'a') + "] " + std::string(2000, c));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
