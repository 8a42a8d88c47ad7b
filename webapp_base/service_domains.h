// The service's and the vendor's domains and web hosts. They are product values: the entry
// hands them in through ProductRecord, setup registers them in the application's state for the
// hooks and tasks, and the rules that need them take them as a parameter.
#pragma once

#include <string>

namespace shell {
class App;
}

namespace webapp {

struct ServiceDomains {
  std::string global_domain;        // the service's global domain
  std::string global_host;          // the service's global web host
  std::string china_domain;         // the service's China-mainland domain
  std::string china_host;           // the service's China-mainland web host
  std::string vendor_domain;        // the vendor's domain (its account sign-in hosts lie under it)
  std::string vendor_china_domain;  // the vendor's China-mainland domain

  bool operator==(const ServiceDomains&) const = default;
};

// The record setup registered; an empty record (no host or cookie is the service's) before.
ServiceDomains service_domains(shell::App& app);

}  // namespace webapp
