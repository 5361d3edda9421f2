#pragma once

#include <cstdint>

// Tells whether a file system was mounted or unmounted in this process's
// mount namespace since an earlier look, so that what is read once per
// mount (a file system's identity, a folder's mount) can be kept until then.
// A look is one poll of the open mount table, which waits on no drive. Any
// thread.
class VLMountChanges {
public:
    // A number that differs from every earlier one once the mount table has
    // changed since it was given. Where the kernel does not tell (no
    // /proc), every call gives a new number, and nothing is kept.
    static uint64_t generation();
};
