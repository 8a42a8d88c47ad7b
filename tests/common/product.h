// The product's values for tests: the same record the entry hands to the web-app module, so a
// test of a rule that takes the service's domains sees what the program sees.
#pragma once

#include "app/product.h"
#include "webapp_base/run.h"
#include "webapp_base/service_domains.h"

namespace test_product {

inline const webapp::ProductRecord& product() {
  static const webapp::ProductRecord record = zelvio::make_product_record();
  return record;
}

inline const webapp::ServiceDomains& domains() {
  return product().domains;
}

}  // namespace test_product
