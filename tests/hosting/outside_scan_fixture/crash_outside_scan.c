/* Linked into a plug-in fixture: the library crashes while it is loaded by any program but the
 * scan helper, so that it passes the scan and takes the program itself down. */

#include <signal.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void crash_outside_the_scan(void) {
    char program[4096];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return;
    program[n] = '\0';
    const char* slash = strrchr(program, '/');
    const char* name = slash != NULL ? slash + 1 : program;
    if (strcmp(name, "korvantis-plugin-scan") != 0) raise(SIGSEGV);
}
