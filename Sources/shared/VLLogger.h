#pragma once

#include <QString>

#include <mutex>

// The programs' logger: messages whose flag is in the level mask go to the
// standard error stream, one line each with the UTC time in front.
class VLLogger {
public:
    static VLLogger *sharedLogger();

    void setLevelMask(int mask);
    int levelMask() const;

    void log(int flag, const QString &message);

private:
    VLLogger() = default;
    std::mutex m_mutex;
    int m_levelMask = 1 | 2 | 4; // error, warning, info
};
