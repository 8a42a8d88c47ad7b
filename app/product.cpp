/*
 * Copies the start address, domains and hosts from the product constants into a fresh record; the
 * title is a literal that build_config.cpp and main.cpp repeat.
 */
#include "app/product.h"

#include <zelvio/product_constants.h>

namespace zelvio {

webapp::ProductRecord make_product_record() {
  webapp::ProductRecord p;
  p.title = "Zelvio Drive";
  p.startUrl = product::kStartUrl;
  p.domains.global_domain = product::kGlobalDomain;
  p.domains.global_host = product::kGlobalHost;
  p.domains.china_domain = product::kChinaDomain;
  p.domains.china_host = product::kChinaHost;
  p.domains.vendor_domain = product::kVendorDomain;
  p.domains.vendor_china_domain = product::kVendorChinaDomain;
  return p;
}

}  // namespace zelvio
