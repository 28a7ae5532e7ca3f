// Linked into every test program: while the calling thread is marked as running audio
// (platform::in_audio_thread), a heap allocation, a mutex lock, a blocking wait, a sleep or a
// file call aborts the program with a stack trace. Engine, module, driver and render tests thus
// check the audio path's rules on every run, for every module.
//
// The libc functions are replaced by definitions here, which the dynamic linker prefers to the
// C library's (and to the sanitizers' own replacements); each forwards to the next definition in
// the search order. Under a sanitizer, allocations and releases are seen through its runtime's
// allocation hooks (its own malloc must stay the one that runs); in a plain build the allocation
// functions are replaced here too and forward to the C library's own entry points. Either way
// operator new and delete are caught through the malloc and free beneath them, also in programs
// that replace operator new themselves.

#include "platform/framework/audio_thread.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_GUARD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_GUARD_SANITIZER 1
#endif
#endif

#ifdef KV_GUARD_SANITIZER
extern "C" void __sanitizer_print_stack_trace();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#else
#include <execinfo.h>
#endif

namespace {

[[noreturn]] void violation(const char* what) {
    // The report itself writes and may allocate; the thread stays unmarked until the abort.
    kv::platform::audio_thread_exemption lifted;
    std::fprintf(stderr, "audio thread guard: %s on an audio thread\n", what);
#ifdef KV_GUARD_SANITIZER
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
#endif
    std::fflush(stderr);
    std::abort();
}

inline void check(const char* what) {
    if (kv::platform::in_audio_thread()) violation(what);
}

// The next definition of a function after this program's, looked up once.
template <class F>
F next(std::atomic<void*>& slot, const char* name) {
    void* p = slot.load(std::memory_order_relaxed);
    if (!p) {
        p = dlsym(RTLD_NEXT, name);
        if (!p) {
            std::fprintf(stderr, "audio thread guard: no %s to forward to\n", name);
            std::abort();
        }
        slot.store(p, std::memory_order_relaxed);
    }
    return reinterpret_cast<F>(p);
}

#define KV_FORWARD(name, what, ...)                                                                          \
    check(what);                                                                                             \
    static std::atomic<void*> slot{nullptr};                                                                 \
    return next<decltype(&::name)>(slot, #name)(__VA_ARGS__)

#ifdef KV_GUARD_SANITIZER
void on_malloc(const volatile void*, size_t) {
    check("heap allocation");
}
void on_free(const volatile void* p) {
    if (p) check("heap release");
}
[[maybe_unused]] const bool hooked = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
#endif

// A futex operation that makes the caller wait (wakes and requeues only signal).
bool futex_waits(long op) {
    switch (op & FUTEX_CMD_MASK) {
    case FUTEX_WAIT:
    case FUTEX_WAIT_BITSET:
    case FUTEX_LOCK_PI:
    case FUTEX_LOCK_PI2:
    case FUTEX_WAIT_REQUEUE_PI:
        return true;
    default:
        return false;
    }
}

bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" {

// --- files ---------------------------------------------------------------------------------------

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    KV_FORWARD(open, "open", path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    KV_FORWARD(open64, "open", path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (takes_mode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    KV_FORWARD(openat, "open", dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
    KV_FORWARD(creat, "open", path, mode);
}
FILE* fopen(const char* path, const char* mode) {
    KV_FORWARD(fopen, "fopen", path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    KV_FORWARD(fopen64, "fopen", path, mode);
}
size_t fread(void* data, size_t size, size_t n, FILE* f) {
    KV_FORWARD(fread, "fread", data, size, n, f);
}
size_t fwrite(const void* data, size_t size, size_t n, FILE* f) {
    KV_FORWARD(fwrite, "fwrite", data, size, n, f);
}
int fseek(FILE* f, long offset, int whence) {
    KV_FORWARD(fseek, "fseek", f, offset, whence);
}
int fclose(FILE* f) {
    KV_FORWARD(fclose, "fclose", f);
}
ssize_t read(int fd, void* data, size_t n) {
    KV_FORWARD(read, "read", fd, data, n);
}
ssize_t write(int fd, const void* data, size_t n) {
    KV_FORWARD(write, "write", fd, data, n);
}
ssize_t pread(int fd, void* data, size_t n, off_t offset) {
    KV_FORWARD(pread, "read", fd, data, n, offset);
}
ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
    KV_FORWARD(pwrite, "write", fd, data, n, offset);
}
ssize_t readv(int fd, const struct iovec* v, int n) {
    KV_FORWARD(readv, "read", fd, v, n);
}
ssize_t writev(int fd, const struct iovec* v, int n) {
    KV_FORWARD(writev, "write", fd, v, n);
}
off_t lseek(int fd, off_t offset, int whence) {
    KV_FORWARD(lseek, "seek", fd, offset, whence);
}
int close(int fd) {
    KV_FORWARD(close, "close", fd);
}
int fsync(int fd) {
    KV_FORWARD(fsync, "fsync", fd);
}

// --- locks and waits -----------------------------------------------------------------------------

int pthread_mutex_lock(pthread_mutex_t* m) {
    KV_FORWARD(pthread_mutex_lock, "mutex lock", m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    KV_FORWARD(pthread_mutex_timedlock, "mutex lock", m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    KV_FORWARD(pthread_rwlock_rdlock, "lock", l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    KV_FORWARD(pthread_rwlock_wrlock, "lock", l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    KV_FORWARD(pthread_cond_wait, "blocking wait", c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    KV_FORWARD(pthread_cond_timedwait, "blocking wait", c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t) {
    KV_FORWARD(pthread_cond_clockwait, "blocking wait", c, m, clock, t);
}
int pthread_join(pthread_t t, void** result) {
    KV_FORWARD(pthread_join, "blocking wait", t, result);
}
int sem_wait(sem_t* s) {
    KV_FORWARD(sem_wait, "blocking wait", s);
}
int sem_timedwait(sem_t* s, const struct timespec* t) {
    KV_FORWARD(sem_timedwait, "blocking wait", s, t);
}
int poll(struct pollfd* fds, nfds_t n, int timeout) {
    // A poll that only looks does not wait.
    if (timeout != 0) check("blocking wait");
    static std::atomic<void*> slot{nullptr};
    return next<decltype(&::poll)>(slot, "poll")(fds, n, timeout);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t) {
    KV_FORWARD(select, "blocking wait", n, r, w, e, t);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* argument = va_arg(ap, void*);
    va_end(ap);
    KV_FORWARD(ioctl, "ioctl", fd, request, argument);
}
// The futex waits of std::atomic::wait and of the semaphores go through syscall(). The number of
// arguments depends on the call, so all six a system call can take are passed on; those the caller
// did not give are read from its registers and stack frame, which is harmless but looks like an
// overflow to the address sanitizer.
__attribute__((no_sanitize("address"))) long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a) x = va_arg(ap, long);
    va_end(ap);
    if (number == SYS_futex && futex_waits(a[1])) check("futex wait");
    static std::atomic<void*> slot{nullptr};
    return next<decltype(&::syscall)>(slot, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// --- sleeps --------------------------------------------------------------------------------------

int sched_yield() {
    KV_FORWARD(sched_yield, "sched_yield");
}
int nanosleep(const struct timespec* t, struct timespec* rest) {
    KV_FORWARD(nanosleep, "sleep", t, rest);
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* t, struct timespec* rest) {
    KV_FORWARD(clock_nanosleep, "sleep", clock, flags, t, rest);
}
int usleep(useconds_t us) {
    KV_FORWARD(usleep, "sleep", us);
}
unsigned int sleep(unsigned int seconds) {
    KV_FORWARD(sleep, "sleep", seconds);
}

// --- the heap, in a build without a sanitizer ---------------------------------------------------

#ifndef KV_GUARD_SANITIZER
// Allocation hooks of the tests' allocation counter (tools/alloc_counter.h), called with each block
// made; a hook neither allocates nor locks.
using malloc_hook = void (*)(const volatile void*, size_t);
static std::atomic<malloc_hook> malloc_hooks[4];

int kv_test_install_malloc_hook(malloc_hook hook) {
    for (std::atomic<malloc_hook>& slot : malloc_hooks) {
        malloc_hook empty = nullptr;
        if (slot.compare_exchange_strong(empty, hook)) return 1;
    }
    return 0;
}

static void* allocated(void* p, size_t n) {
    for (std::atomic<malloc_hook>& slot : malloc_hooks) {
        const malloc_hook hook = slot.load(std::memory_order_acquire);
        if (!hook) break;
        if (p) hook(p, n);
    }
    return p;
}

void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    check("heap allocation");
    return allocated(__libc_malloc(n), n);
}
void* calloc(size_t count, size_t n) {
    check("heap allocation");
    return allocated(__libc_calloc(count, n), count * n);
}
void* realloc(void* p, size_t n) {
    check(p && n == 0 ? "heap release" : "heap allocation");
    return n == 0 ? __libc_realloc(p, n) : allocated(__libc_realloc(p, n), n);
}
void free(void* p) {
    if (p) check("heap release");
    __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
    check("heap allocation");
    return allocated(__libc_memalign(alignment, n), n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    check("heap allocation");
    return allocated(__libc_memalign(alignment, n), n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    check("heap allocation");
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = allocated(__libc_memalign(alignment, n), n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
#endif

} // extern "C"
