#include <malloc.h>

#include "base/memory.h"

namespace shell {

void release_free_memory() {
  // The C runtime's heap gives its free blocks back to the process heap.
  _heapmin();
}

}  // namespace shell
