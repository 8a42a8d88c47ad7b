// What a page's request for a new window does. No second window ever opens: the request is
// refused and, at most, one thing happens in its place, decided here from the request alone.
#pragma once

#include <string>

#include "shell/shell.h"
#include "webapp_base/service_domains.h"

namespace webapp {

struct NewWindowStep {
  enum class Kind {
    Nothing,       // refused, nothing in its place
    ChromeAction,  // the page bar's button: `action` is carried out
    SignInWindow,  // a service or sign-in page: loaded in the main view
    HandOff,       // anything else: handed to the system's opener
  };
  Kind kind = Kind::Nothing;
  std::string action;  // ChromeAction only

  bool operator==(const NewWindowStep&) const = default;
};

// As on the navigation path, the user decides, not a script: an action address acts and a
// service or sign-in address loads in the main view only on a click in the main frame (a frame
// of the page is someone else's document; where the engine does not name the frame, the click
// alone decides); "about:blank" opens nowhere; any other address goes to the system only on a
// click, from any frame. A new-window request never changes the host preference: only the main
// frame's own documents do.
NewWindowStep decide_new_window(const shell::NavigationRequest& request,
                                const ServiceDomains& domains);

}  // namespace webapp
