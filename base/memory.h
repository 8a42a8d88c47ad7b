// Handing the C heap's free memory back to the system.
#pragma once

namespace shell {

// Returns to the system the free pages the C heap keeps for reuse. For after a rare, large
// piece of work (an update check a few times a day) whose memory would otherwise stay with the
// process until it ends. Best effort.
void release_free_memory();

}  // namespace shell
