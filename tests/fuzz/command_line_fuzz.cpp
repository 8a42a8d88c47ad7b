// The command line: any arguments (NUL-separated) give a reading, never a crash.
#include "app/command_line.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::parts(data, size, 8);
  (void)zelvio::parse_command_line(p);
  return 0;
}
