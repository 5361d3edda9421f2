#pragma once

#include <functional>

// Running blocks on the main thread (the thread of the application object).
// Without an application object every block runs at once on the caller's
// thread; once the application object is gone, runAsync drops its block.
namespace VLMainThread {
// Runs the block on the main thread and waits for it; inline when already
// there. The caller must hold no lock the main thread may wait for.
void runSync(const std::function<void()> &block);
// Queues the block for the main thread's event loop.
void runAsync(std::function<void()> block);
bool isMainThread();
} // namespace VLMainThread
