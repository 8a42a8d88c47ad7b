#include <malloc.h>

#include "base/memory.h"

// Under a sanitizer the sanitizer's allocator owns the heap and glibc's arenas were never set
// up; trimming them from two threads at once races inside glibc's own first-use set-up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELVIO_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZELVIO_SANITIZER_HEAP 1
#endif
#endif

namespace shell {

void release_free_memory() {
#if !defined(ZELVIO_SANITIZER_HEAP)
  // glibc keeps freed pages in each thread's arena; hand them back.
  malloc_trim(0);
#endif
}

}  // namespace shell
