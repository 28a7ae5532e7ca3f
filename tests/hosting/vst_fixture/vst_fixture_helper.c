/* A library a fixture plug-in loads by itself once it is opened: a thread started here dies 50 ms
   later in this library's code, where no call of the program runs. */
#include <pthread.h>
#include <stdint.h>
#include <unistd.h>

static void* die_soon(void* unused) {
    (void)unused;
    usleep(50000);
    /* an unmapped address read at run time: neither the compiler nor a checker sees it coming */
    static volatile uintptr_t nowhere = 16;
    *(volatile int*)nowhere = 1;
    return NULL;
}

__attribute__((visibility("default"))) void kv_fixture_helper_start_dying(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, die_soon, NULL) == 0) pthread_detach(thread);
}
