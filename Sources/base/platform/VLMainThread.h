#pragma once

#include <functional>

// Running blocks on the main thread (the thread of the application object).
// Before an application object is made every block runs at once on the
// caller's thread; once it is destroyed, a block handed over from another
// thread is dropped (a background read may end after the program quit).
namespace VLMainThread {
// Runs the block on the main thread and waits for it; inline when already
// there. The caller must hold no lock the main thread may wait for.
void runSync(const std::function<void()> &block);
// Queues the block for the main thread's event loop.
void runAsync(std::function<void()> block);
bool isMainThread();
} // namespace VLMainThread
