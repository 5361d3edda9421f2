#include "VLMountChanges.h"

#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

uint64_t VLMountChanges::generation()
{
    static std::mutex mutex;
    static int table = -2;
    static uint64_t generation = 0;
    std::lock_guard lock(mutex);
    if (table == -2)
        table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return ++generation;
    // The kernel marks the open table with POLLPRI (and POLLERR) once per
    // change of the namespace's mounts, and clears the mark with this poll.
    pollfd look{table, POLLPRI, 0};
    if (::poll(&look, 1, 0) != 0)
        ++generation;
    return generation;
}
