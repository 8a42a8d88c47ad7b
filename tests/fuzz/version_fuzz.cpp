// Semantic versions: a parsed version prints as text that parses to an equal version, and
// comparison is a total order on what parses.
#include "fuzz_support.h"
#include "shell/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::parts(data, size, 2);
  auto a = shell::SemVer::parse(p[0]);
  auto b = shell::SemVer::parse(p[1]);
  if (a) {
    auto again = shell::SemVer::parse(a->text());
    fuzz::require(again.ok() && shell::compare(*again, *a) == 0);
  }
  if (a && b) {
    const int ab = shell::compare(*a, *b);
    const int ba = shell::compare(*b, *a);
    fuzz::require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
  }
  return 0;
}
