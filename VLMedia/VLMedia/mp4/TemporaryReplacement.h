#pragma once

#include "FileHandle.h"
#include "Result.h"

#include <QString>

namespace vl::mp4 {

// A new file written beside `target` that replaces it in one rename on
// commit(); until then the target is untouched, and a replacement that is
// not committed is removed.
class TemporaryReplacement {
public:
    explicit TemporaryReplacement(QString target);
    ~TemporaryReplacement();
    TemporaryReplacement(const TemporaryReplacement &) = delete;
    TemporaryReplacement &operator=(const TemporaryReplacement &) = delete;

    Result open();
    FileHandle &handle() { return m_out; }
    const QString &path() const { return m_path; }
    // A write failure as a result (DiskFull for a full disk).
    Result writeFailure() const;
    // Flushes and syncs the new file, gives it the target's permissions (and
    // its user extended attributes when `keepAttributes`), then renames it
    // over the target.
    Result commit(bool keepAttributes = false);

private:
    QString m_target;
    QString m_path;
    FileHandle m_out;
    bool m_committed = false;
};

} // namespace vl::mp4
