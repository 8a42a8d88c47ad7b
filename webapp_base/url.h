// Web addresses: parse, read and change parts. A thin value type over libcurl's URL parser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webapp {

class Url {
 public:
  // Parses an absolute address with an authority ("scheme://host/..."); nothing otherwise.
  static std::optional<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  std::string text() const;
  std::string scheme() const;
  std::string host() const;  // empty when the address has none
  // The path exactly as written in the address (percent-escapes kept); "/" at least.
  std::string path() const;
  std::string query() const;     // without "?"; empty when none
  std::string fragment() const;  // without "#"; empty when none

  // Each answers false and leaves the address unchanged when the new part is refused.
  bool set_host(std::string_view host);
  bool set_path(std::string_view path);
  void clear_query();
  void clear_fragment();

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

// The host of an address, or nothing when it does not parse or has none.
std::optional<std::string> host_of(std::string_view address);
// The path of an address as written, or nothing when it does not parse.
std::optional<std::string> path_of(std::string_view address);

}  // namespace webapp
