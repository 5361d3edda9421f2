#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace vltest {

// Runs `work` on a thread of its own as an ordinary user meets files: root's
// rights to override file permissions are dropped for that thread only
// (capabilities belong to a thread). False, without running `work`, when
// they could not be dropped.
inline bool runWithoutPermissionOverride(const std::function<void()> &work)
{
    bool dropped = false;
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            const unsigned bit = 1u << (capability % 32);
            data[capability / 32].effective &= ~bit;
            data[capability / 32].permitted &= ~bit;
            data[capability / 32].inheritable &= ~bit;
        }
        dropped = ::syscall(SYS_capset, &header, data) == 0;
        if (dropped)
            work();
    });
    worker.join();
    return dropped;
}

} // namespace vltest
