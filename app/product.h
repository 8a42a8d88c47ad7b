// What Zelvio Drive is: the product record the entry hands to the web-app module.
#pragma once

#include "webapp_base/run.h"

namespace zelvio {

// Title, start address and the service's and vendor's domains and hosts, all fixed at build time.
webapp::ProductRecord make_product_record();

}  // namespace zelvio
