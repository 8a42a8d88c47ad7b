#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webapp_base/chrome_actions.h"

namespace {

struct Case {
  const char* address;
  std::optional<std::string> action;
};

TEST(ChromeActionFromUrl, RecognisesOnlyTheFourNamesInThePath) {
  const Case cases[] = {
      {"https://www.zelvio.com/__zelvio_win_chrome__/refresh", "refresh"},
      {"https://www.zelvio.com/__zelvio_win_chrome__/minimize", "minimize"},
      {"https://www.zelvio.com/__zelvio_win_chrome__/maximize", "maximize"},
      {"https://www.zelvio.com/__zelvio_win_chrome__/close", "close"},
      // More path after the name, a query and a fragment change nothing.
      {"https://www.zelvio.com/__zelvio_win_chrome__/close/more/and/more", "close"},
      {"https://www.zelvio.com/__zelvio_win_chrome__/refresh?x=1#top", "refresh"},
      // The prefix may sit anywhere in the path; scheme and host do not matter.
      {"https://www.zelvio.com.cn/zelviodrive/__zelvio_win_chrome__/minimize", "minimize"},
      {"file:///__zelvio_win_chrome__/maximize", "maximize"},
      {"zelvio://localhost/__zelvio_win_chrome__/close", "close"},
      {"http://127.0.0.1:8080/__zelvio_win_chrome__/refresh", "refresh"},
      // Names are exact and case-sensitive.
      {"https://www.zelvio.com/__zelvio_win_chrome__/Close", std::nullopt},
      {"https://www.zelvio.com/__zelvio_win_chrome__/REFRESH", std::nullopt},
      {"https://www.zelvio.com/__zelvio_win_chrome__/reload", std::nullopt},
      {"https://www.zelvio.com/__zelvio_win_chrome__/closed", std::nullopt},
      {"https://www.zelvio.com/__zelvio_win_chrome__/", std::nullopt},
      {"https://www.zelvio.com/__zelvio_win_chrome__//close", std::nullopt},
      // Only the first occurrence of the prefix counts.
      {"https://www.zelvio.com/__zelvio_win_chrome__/x/__zelvio_win_chrome__/close", std::nullopt},
      // The prefix must be in the path, written plainly, with both slashes.
      {"https://www.zelvio.com/x?p=/__zelvio_win_chrome__/close", std::nullopt},
      {"https://www.zelvio.com/x#/__zelvio_win_chrome__/close", std::nullopt},
      {"https://www.zelvio.com/%5F%5Fzelvio_win_chrome__/close", std::nullopt},
      {"https://www.zelvio.com/__zelvio_win_chrome__close", std::nullopt},
      {"https://www.zelvio.com/zelviodrive", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webapp::chrome_action_from_url(c.address), c.action) << c.address;
  }
}

}  // namespace
