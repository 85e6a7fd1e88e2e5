#include "firmware/image_memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstddef>

void AdviseHugePages(char* data, std::int64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole huge pages inside the buffer: the advice must not reach memory
  // that belongs to anyone else.
  constexpr std::uintptr_t hugePage = std::uintptr_t(2) << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
  const std::uintptr_t last = (begin + std::uintptr_t(size)) & ~(hugePage - 1);
  if (size <= 0 || last <= first) return;
  madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}
