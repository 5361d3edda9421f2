// For ThreadSanitizer runs of the tests, which start ffmpeg and the test
// readers through QProcess. Qt 6.4 starts a child with clone(CLONE_VM |
// CLONE_VFORK); GCC 12's TSan runs its after-fork handling for that child in
// the parent's memory, which resets the parent's race detection state (then
// every later sync on a serial queue reports races on the caller's stack)
// and kills the parent at its next thread start ("starting new threads after
// multi-threaded fork is not supported"). This library turns such a clone
// into a plain fork, which TSan models correctly:
//   gcc -shared -fPIC -o libqprocess-fork-shim.so qprocess-fork-shim.c -ldl
//   LD_PRELOAD=$PWD/libqprocess-fork-shim.so
//     TSAN_OPTIONS="suppressions=tests/tsan/suppressions.txt" ./vlmedia_tests
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <dlfcn.h>

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list ap;
    va_start(ap, arg);
    pid_t *parent_tid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *child_tid = va_arg(ap, pid_t *);
    va_end(ap);
    if (flags & CLONE_VM) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid > 0 && (flags & CLONE_PIDFD))
            *(int *)parent_tid = (int)syscall(SYS_pidfd_open, pid, 0);
        return pid;
    }
    typedef int (*clone_fn)(int (*)(void *), void *, int, void *, ...);
    clone_fn real = (clone_fn)dlsym(RTLD_NEXT, "clone");
    return real(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
