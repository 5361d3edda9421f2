#pragma once

#include <QByteArray>

#include <cstdint>

namespace vl::mp4 {

// A box field read or written through a property path. Integers carry every
// width (unsigned 64-bit values keep their bit pattern), fixed-point fields
// are floats, four-character codes and texts are strings of raw bytes.
struct PropertyValue {
    enum Kind { None, Integer, Float, String, Bytes };
    Kind kind = None;
    int64_t integer = 0;
    double real = 0;
    QByteArray bytes;

    static PropertyValue fromInteger(int64_t value)
    {
        PropertyValue v;
        v.kind = Integer;
        v.integer = value;
        v.real = double(value);
        return v;
    }
    static PropertyValue fromFloat(double value)
    {
        PropertyValue v;
        v.kind = Float;
        v.real = value;
        v.integer = int64_t(value);
        return v;
    }
    static PropertyValue fromString(const QByteArray &value)
    {
        PropertyValue v;
        v.kind = String;
        v.bytes = value;
        return v;
    }
    static PropertyValue fromBytes(const QByteArray &value)
    {
        PropertyValue v;
        v.kind = Bytes;
        v.bytes = value;
        return v;
    }
};

} // namespace vl::mp4
