/*
 * Looks the domains up by type in the application's state and returns a copy.
 */
#include "webapp_base/service_domains.h"

#include "shell/shell.h"

namespace webapp {

ServiceDomains service_domains(shell::App& app) {
  auto registered = app.state<ServiceDomains>();
  return registered ? *registered : ServiceDomains{};
}

}  // namespace webapp
