#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>

enum VLLogFlag : int32_t {
    VLLogFlagError = 1,
    VLLogFlagWarning = 2,
    VLLogFlagInfo = 4,
    VLLogFlagDebug = 8,
    VLLogFlagVerbose = 16,
};

// One message on its way to the host's log sink. `format` is the format the
// message was made from; `message` is the text with its arguments filled in.
struct VLLogRecord {
    bool async = true; // false for errors: the sink should write them at once
    int32_t flag = VLLogFlagInfo;
    int32_t context = 0;
    QString file;
    QString function;
    uint64_t line = 0;
    QVariant tag;
    QString format;
    QString message;
};

using VLLogCallback = std::function<void(const VLLogRecord &)>;
