// The build-time configuration of Zelvio Drive.
#pragma once

#include "shell/config.h"

namespace zelvio {

// A fresh, fully filled configuration. Only an allocation failure can make it fail.
shell::BuildConfig make_build_config(const shell::Language& lang = {});

}  // namespace zelvio
