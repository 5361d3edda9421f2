#pragma once

#include <VLMedia/platform/VLTime.h>

#include <QString>

// Time codes "hours:minutes:seconds.milliseconds" as the application shows and
// edits them.

// Parses hours, minutes and seconds and an optional fraction; ":" and "." are
// both accepted as separators anywhere, and the fraction's digit count sets its
// divisor ("05" is 0.05 s, a fourth field after ":" is read the same way).
// Returns a time at timescale 1000, or the invalid time: silently for a null
// text, with a warning "Failed to parse Timestamp %@!" for text without three
// numbers. Text after the fraction is ignored.
VLTime CMTimeFromSmpteString(const QString &text);

// Formats a time as "HH:MM:SS.mmm": milliseconds rounded half away from zero,
// seconds truncated, hours wrapped at 24. A negative time gets a leading "-";
// a time without a numeric value (invalid, indefinite, infinite) gives
// "--:--:--.---".
QString CMTimeCopySmpteDescription(const VLTime &time);
