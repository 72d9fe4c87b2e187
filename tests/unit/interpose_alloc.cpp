// Interposing definitions of the allocator: malloc and its family and every
// replaceable operator new and delete. Each notes the call for the recording
// thread and forwards to the C library's allocator through its __libc_ entry
// points, since looking up the next malloc with dlsym may itself allocate.
// Not for sanitizer builds, whose runtimes replace the allocator themselves.
#include "call_recorder.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

namespace {

using tovrin_test::noteCall;

void *allocate(size_t size) {
    noteCall("operator new", nullptr);
    return __libc_malloc(size == 0 ? 1 : size);
}

void *allocateAligned(size_t size, std::align_val_t alignment) {
    noteCall("operator new", nullptr);
    return __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

void release(void *block) {
    noteCall("operator delete", block);
    __libc_free(block);
}

} // namespace

extern "C" {

void *malloc(size_t size) noexcept {
    noteCall("malloc", nullptr);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) noexcept {
    noteCall("calloc", nullptr);
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size) noexcept {
    noteCall("realloc", block);
    return __libc_realloc(block, size);
}

void free(void *block) noexcept {
    noteCall("free", block);
    __libc_free(block);
}

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    noteCall("posix_memalign", nullptr);
    void *const block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        return ENOMEM;
    }
    *out = block;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) noexcept {
    noteCall("aligned_alloc", nullptr);
    return __libc_memalign(alignment, size);
}

} // extern "C"

// The tests never run out of memory, so the throwing forms need not throw.
void *operator new(size_t size) {
    return allocate(size);
}
void *operator new[](size_t size) {
    return allocate(size);
}
void *operator new(size_t size, const std::nothrow_t & /*unused*/) noexcept {
    return allocate(size);
}
void *operator new[](size_t size, const std::nothrow_t & /*unused*/) noexcept {
    return allocate(size);
}
void *operator new(size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void *operator new[](size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void operator delete(void *block) noexcept {
    release(block);
}
void operator delete[](void *block) noexcept {
    release(block);
}
void operator delete(void *block, size_t /*size*/) noexcept {
    release(block);
}
void operator delete[](void *block, size_t /*size*/) noexcept {
    release(block);
}
void operator delete(void *block, std::align_val_t /*alignment*/) noexcept {
    release(block);
}
void operator delete[](void *block, std::align_val_t /*alignment*/) noexcept {
    release(block);
}
void operator delete(void *block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    release(block);
}
void operator delete[](void *block, size_t /*size*/, std::align_val_t /*alignment*/) noexcept {
    release(block);
}
