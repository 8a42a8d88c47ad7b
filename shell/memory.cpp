#include "shell/memory.h"

#include <malloc.h>

namespace shell {

void release_free_memory() {
#ifdef _WIN32
  // The C runtime's heap gives its free blocks back to the process heap.
  _heapmin();
#else
  // glibc keeps freed pages in each thread's arena; hand them back.
  malloc_trim(0);
#endif
}

}  // namespace shell
