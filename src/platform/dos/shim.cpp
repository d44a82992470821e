// What a freestanding build lacks and the compiler or the core expects: the
// four C library routines the compiler may call on its own (and the core
// calls two of), and the C++ run-time hooks for static objects.
// Plain loops but memcpy: the compiler turns the fixed-size copies into
// moves itself and calls these only for the large ones.
#include <cstring>

extern "C" {

// One string move (the transfers copy every page with it): ES = DS, and the
// direction flag is clear wherever compiled code runs.
void* memcpy(void* destination, const void* source, size_t count) noexcept {
    void* to = destination;
    asm volatile("addr32 rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count) noexcept {
    unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    if (to < from) {
        for (size_t i = 0; i < count; ++i) {
            to[i] = from[i];
        }
    } else {
        for (size_t i = count; i > 0; --i) {
            to[i - 1] = from[i - 1];
        }
    }
    return destination;
}

void* memset(void* destination, int value, size_t count) noexcept {
    unsigned char* to = static_cast<unsigned char*>(destination);
    for (size_t i = 0; i < count; ++i) {
        to[i] = static_cast<unsigned char>(value);
    }
    return destination;
}

int memcmp(const void* first, const void* second, size_t count) noexcept {
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// Static objects with destructors register them here; the program ends by
// DOS function 4Ch and never runs them.
void* __dso_handle;  // NOLINT(bugprone-reserved-identifier): the C++ ABI's name
int __cxa_atexit(void (*)(void*), void*, void*) {  // NOLINT(bugprone-reserved-identifier)
    return 0;
}

void __cxa_pure_virtual() {  // NOLINT(bugprone-reserved-identifier)
    for (;;) {
    }
}

}  // extern "C"
