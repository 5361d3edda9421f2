#pragma once

#include <cstdint>

// Error domain of the framework; its value is "VLMediaErrorDomain".
extern const char *const VLMediaErrorDomain;

// User-info key of an error that left a user's file incomplete (a
// write-back not finished): the file's path. The user must hear of it at
// once, not only in the job's status.
inline constexpr const char *VLIncompleteFileErrorKey = "VLIncompleteFile";

// User-info key of an error that refused a source because its content is no
// longer what was read when it was opened (written, or another file at its
// name): the source's path. Nothing of the run was written; the source is to
// be read again.
inline constexpr const char *VLSourceChangedErrorKey = "VLSourceChanged";

enum VLMediaErrorCode : int64_t {
    VLMediaErrorEditTrackPropertyFailed = -13013,
    VLMediaErrorUnexpectedPersistentTrackID = -13012,
    VLMediaErrorInvalidPersistentTrackID = -13011,
    VLMediaErrorAddTrackFailed = -13010,
    VLMediaErrorLibraryRejectedFile = -13006,
    VLMediaErrorLibraryReturnedOtherItem = -13005,
    VLMediaErrorOptimizeFailed = -13004,
    VLMediaErrorCorruptedFile = -13003,
    VLMediaErrorCreateFileFailed = -13002,
    VLMediaErrorOpenFileFailed = -13001,
    // The platform media framework's codes the framework reuses.
    VLMediaErrorEncoderNotFound = -11834,
    VLMediaErrorDiskFull = -11807,
};
