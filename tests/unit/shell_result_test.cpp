// Failures as values: an error's text and its kind travel together through every way a failure
// is passed up, so a caller can tell the kinds apart without reading the text.
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/seam/backend_rules.h"

namespace {

using shell::ErrorKind;

TEST(ShellResult, AnErrorMadeFromATextAloneIsGeneral) {
  const shell::Error e = shell::err("no window today");
  EXPECT_EQ(e.text, "no window today");
  EXPECT_EQ(e.kind, ErrorKind::General);

  const shell::Status s = shell::err("disk full");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "disk full");
  EXPECT_EQ(s.error_kind(), ErrorKind::General);

  const shell::Error stopped = shell::loop_stopped_error();
  EXPECT_EQ(stopped.text, shell::kLoopStopped);
  EXPECT_EQ(stopped.kind, ErrorKind::LoopStopped);
}

// From a result of one type to another, with a step prefix on the way, and back: the text is
// passed on (prefixed once) and the kind unchanged.
TEST(ShellResult, TheKindTravelsThroughErrorOfAndWithPrefix) {
  struct Case {
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {ErrorKind::General, "Permission denied"},
      {ErrorKind::LoopStopped, shell::kLoopStopped},
      {ErrorKind::NotRegularFile, "not a regular file"},
      {ErrorKind::FileTooLarge, "file too large"},
  };
  for (const Case& c : cases) {
    const shell::Result<std::string> read = shell::err(c.kind, c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), c.text);
    EXPECT_EQ(read.error_kind(), c.kind) << c.text;

    const shell::Status passed = shell::error_of(read);
    ASSERT_FALSE(passed.ok());
    EXPECT_EQ(passed.error(), c.text);
    EXPECT_EQ(passed.error_kind(), c.kind) << c.text;

    const shell::Status prefixed = shell::with_prefix(passed, "read settings.json: ");
    ASSERT_FALSE(prefixed.ok());
    EXPECT_EQ(prefixed.error(), std::string("read settings.json: ") + c.text);
    EXPECT_EQ(prefixed.error_kind(), c.kind) << c.text;

    const shell::Result<int> back = shell::error_of(prefixed);
    ASSERT_FALSE(back.ok());
    EXPECT_EQ(back.error(), prefixed.error());
    EXPECT_EQ(back.error_kind(), c.kind) << c.text;
  }
}

TEST(ShellResult, WithPrefixLeavesASuccessAsItIs) {
  const shell::Result<int> r = shell::with_prefix(shell::Result<int>(7), "never: ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 7);
  EXPECT_TRUE(shell::with_prefix(shell::Status{}, "never: ").ok());
}

}  // namespace
