// The C heap's bytes in use, as a test or bench of a long-running host reads
// them between phases (the library's and Net-SNMP's allocations come from the
// same heap as the caller's): glibc's count, the sanitizers' own in their
// builds, the C runtime's heap walk on Windows. Call it while no other thread
// allocates.
#ifndef PELORIX_TESTS_HEAP_IN_USE_H
#define PELORIX_TESTS_HEAP_IN_USE_H

#include <cstddef>

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELORIX_TESTS_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELORIX_TESTS_SANITIZER_HEAP 1
#endif
#endif
#ifdef PELORIX_TESTS_SANITIZER_HEAP
// The sanitizers' allocator reports its own figure (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif !defined(_WIN32)
#include <malloc.h>
#endif

namespace pelorix_test {

inline std::size_t heap_in_use() {
#if defined(_WIN32)
    _HEAPINFO entry = {};
    std::size_t used = 0;
    while (_heapwalk(&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY) used += entry._size;
    return used;
#elif defined(PELORIX_TESTS_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

}  // namespace pelorix_test

#endif
