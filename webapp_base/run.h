// The one wiring point: assembles the application on the shell and runs it.
#pragma once

#include <string>

#include "shell/shell.h"
#include "webapp_base/service_domains.h"

namespace webapp {

// What this product is: the only product-specific input of the modules.
struct ProductRecord {
  std::string title;
  std::string startUrl;
  ServiceDomains domains;
};

// Exit status of every fatal start-up failure.
inline constexpr int kStartFailureStatus = 101;

// Registers the plug-ins, hooks, setup and the window-event handler on the builder.
void assemble(shell::Builder& builder, ProductRecord product);

// Wires the subsystems together on the event-loop thread; an error aborts the start. Registers
// the product's ServiceDomains first: the start-address choice, the hooks and the session tasks
// read them from the application's state.
shell::Status setup(shell::App& app, const ProductRecord& product);

// Called for every application-level event; acts on exit requests only.
void on_run_event(shell::App& app, shell::RunEvent& event);

// Builds the application on the given shell backend and runs the event loop; answers the
// process's exit status (101 for a start-up failure).
int run(shell::Builder& builder, ProductRecord product, shell::BuildConfig config);

}  // namespace webapp
