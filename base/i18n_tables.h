// The translation catalogues as the build makes them from po/*.po (tools/i18n/po_to_cpp.py):
// constant tables, read only through shell/i18n.h.
#pragma once

#include <cstddef>
#include <string_view>

namespace shell::i18n_tables {

struct Message {
  std::string_view id;      // the English text
  std::string_view plural;  // the English plural, empty for a text without one
  const std::string_view* forms;
  std::size_t form_count;
};

struct Catalogue {
  std::string_view code;    // "de", "pt_BR", "zh_CN", as the file is named
  const Message* messages;  // sorted by id, bytewise
  std::size_t message_count;
  std::size_t plural_count;
  std::size_t (*plural)(unsigned long n);
};

extern const Catalogue kCatalogues[];
extern const std::size_t kCatalogueCount;

}  // namespace shell::i18n_tables
