/* Preloaded into a host (LD_PRELOAD) to fail chosen heap allocations. Only threads that the
 * host has armed count: allocations are numbered from 1 across them, in the order they happen,
 * and the one numbered `target` fails (once), or every one from it on (from then on). operator
 * new comes here through malloc, and so do glibc's own allocations for a thread's
 * thread-local storage. The host finds the functions below with dlsym(RTLD_DEFAULT, ...). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);

/* Initial-exec: this library is loaded with the program, so its thread-local word is in the
 * static block and reading it never allocates. */
static __thread int armed __attribute__((tls_model("initial-exec")));
static atomic_long counted;
static atomic_long failed;
static long target;
static int fromThenOn;

void vz_failalloc_set(long n, int always) {
    target = n;
    fromThenOn = always;
    atomic_store(&counted, 0);
    atomic_store(&failed, 0);
}
void vz_failalloc_arm(int on) {
    armed = on;
}
long vz_failalloc_counted(void) {
    return atomic_load(&counted);
}
long vz_failalloc_failed(void) {
    return atomic_load(&failed);
}

static int Fails(void) {
    if (!armed || target <= 0)
        return 0;
    long n = atomic_fetch_add(&counted, 1) + 1;
    if (n == target || (fromThenOn && n > target)) {
        atomic_fetch_add(&failed, 1);
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size) {
    return Fails() ? NULL : __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    return Fails() ? NULL : __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
    return Fails() ? NULL : __libc_realloc(memory, size);
}
void* memalign(size_t alignment, size_t size) {
    return Fails() ? NULL : __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    return Fails() ? NULL : __libc_memalign(alignment, size);
}
void* valloc(size_t size) {
    return Fails() ? NULL : __libc_memalign(4096, size);
}
void* pvalloc(size_t size) {
    return Fails() ? NULL : __libc_memalign(4096, (size + 4095) & ~(size_t)4095);
}
int posix_memalign(void** result, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (Fails())
        return ENOMEM;
    void* memory = __libc_memalign(alignment, size);
    if (!memory)
        return ENOMEM;
    *result = memory;
    return 0;
}
void free(void* memory) {
    __libc_free(memory);
}
