#pragma once

#include <QString>

#include <cstdint>

namespace vl::mp4 {

// The outcome of a library operation: a code, the path of the box concerned
// ("moov.trak[1].tkhd") and the byte offset in the file where known. The
// library reports errors as values; nothing throws across its API.
class Result {
public:
    enum Code {
        Ok = 0,
        OpenFailed,      // the file could not be opened or created
        ReadFailed,      // an I/O error while reading
        WriteFailed,     // an I/O error while writing
        DiskFull,        // no space left while writing
        Damaged,         // the box structure is damaged
        NoMovie,         // the file has no moov
        NotFound,        // no such track, box or property
        InvalidArgument, // a value the operation cannot take
        ReadOnly,        // the file was opened for reading only
        Cancelled,
    };

    Result() = default;
    Result(Code code, QString message, QString boxPath = {}, int64_t offset = -1)
        : m_code(code), m_message(std::move(message)), m_boxPath(std::move(boxPath)), m_offset(offset)
    {
    }

    bool ok() const { return m_code == Ok; }
    explicit operator bool() const { return ok(); }
    Code code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QString &boxPath() const { return m_boxPath; }
    int64_t offset() const { return m_offset; }
    // "message (box moov.trak, offset 123)" for logs.
    QString description() const;
    // errno of the failed system call where one failed (EACCES, ENOSPC), else 0.
    int systemError() const { return m_systemError; }
    Result &setSystemError(int error)
    {
        m_systemError = error;
        return *this;
    }

private:
    Code m_code = Ok;
    QString m_message;
    QString m_boxPath;
    int64_t m_offset = -1;
    int m_systemError = 0;
};

} // namespace vl::mp4
