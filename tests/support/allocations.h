// Counts every heap allocation made in the process. Linking this in replaces the C library's
// malloc family for the whole process: the dynamic linker binds every object to the
// program's definitions, a library loaded later with dlopen included, and operator new
// allocates through malloc.
#pragma once

namespace allocations {

// Allocating calls so far (malloc, calloc, realloc, memalign, posix_memalign, aligned_alloc,
// valloc, pvalloc), from every object of the process.
unsigned long count();

}  // namespace allocations
