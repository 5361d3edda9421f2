/*
 * Filters messages by one process-wide level and hands those that pass to a single callback, both
 * held in atomics.
 */
#include "Log.h"

#include <atomic>

namespace vl::mp4 {

namespace {
std::atomic<int> g_level{Log::Warning};
std::atomic<Log::Callback> g_callback{nullptr};
} // namespace

void Log::setLevel(int level) { g_level = level; }
int Log::level() { return g_level; }
void Log::setCallback(Callback callback) { g_callback = callback; }

bool Log::enabled(int level)
{
    // Without a callback no level is enabled.
    return level > None && level <= g_level.load() && g_callback.load();
}

void Log::write(int level, const QString &message)
{
    if (!enabled(level))
        return;
    // Loaded again because the callback may have been cleared since the check.
    if (const Callback callback = g_callback.load())
        callback(level, message);
}

} // namespace vl::mp4
