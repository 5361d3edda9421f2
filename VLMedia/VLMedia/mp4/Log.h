#pragma once

#include <QString>

namespace vl::mp4 {

// Log levels and sink of the MP4 file library. Messages arrive as whole lines.
class Log {
public:
    enum Level { None = 0, Error = 1, Warning = 2, Info = 3, Verbose1 = 4, Verbose2 = 5, Verbose3 = 6, Verbose4 = 7 };
    using Callback = void (*)(int level, const QString &message);

    static void setLevel(int level);
    static int level();
    static void setCallback(Callback callback);

    // Sends a message to the callback when its level is at or below the set level.
    static void write(int level, const QString &message);
    static bool enabled(int level);
};

} // namespace vl::mp4
