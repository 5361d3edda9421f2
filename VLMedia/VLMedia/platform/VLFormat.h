#pragma once

#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

// printf-style formatting for the framework's log and error texts, with the
// object placeholder "%@" beside the usual conversions (%d %i %u %x %X %ld
// %lld %qx %s %f %g %c %%, widths, precision, '0' and '-' flags). Each
// argument is converted by its C++ type, so a QString can stand for "%s" and
// an integer for "%@"; a missing argument formats as "(null)".
class VLFormatArgument {
public:
    enum class Kind { Signed, Unsigned, Double, Text, Pointer };

    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T>)
    VLFormatArgument(T v) : m_kind(Kind::Signed), m_signed(v) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    VLFormatArgument(T v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    VLFormatArgument(bool v) : m_kind(Kind::Signed), m_signed(v ? 1 : 0) {}
    template <typename T>
        requires std::is_enum_v<T>
    VLFormatArgument(T v) : m_kind(Kind::Signed), m_signed(static_cast<int64_t>(v)) {}
    VLFormatArgument(double v) : m_kind(Kind::Double), m_double(v) {}
    VLFormatArgument(float v) : m_kind(Kind::Double), m_double(v) {}
    VLFormatArgument(const char *v) : m_kind(Kind::Text), m_text(v ? QString::fromUtf8(v) : QStringLiteral("(null)")) {}
    VLFormatArgument(const QString &v) : m_kind(Kind::Text), m_text(v) {}
    VLFormatArgument(const QByteArray &v) : m_kind(Kind::Text), m_text(QString::fromUtf8(v)) {}
    VLFormatArgument(const QVariant &v) : m_kind(Kind::Text), m_text(v.isValid() ? v.toString() : QStringLiteral("(null)")) {}
    VLFormatArgument(const void *v) : m_kind(Kind::Pointer), m_unsigned(reinterpret_cast<uintptr_t>(v)) {}
    // Any type with a description() (errors, times) formats as that text.
    template <typename T>
        requires requires(const T &t) { { t.description() } -> std::convertible_to<QString>; }
    VLFormatArgument(const T &v) : m_kind(Kind::Text), m_text(v.description()) {}

    Kind kind() const { return m_kind; }
    int64_t asSigned() const;
    uint64_t asUnsigned() const;
    double asDouble() const;
    QString asText() const;

private:
    Kind m_kind;
    int64_t m_signed = 0;
    uint64_t m_unsigned = 0;
    double m_double = 0;
    QString m_text;
};

QString vlFormatArguments(const QString &format, std::initializer_list<VLFormatArgument> arguments);

template <typename... Args>
QString vlFormat(const QString &format, const Args &...args)
{
    return vlFormatArguments(format, {VLFormatArgument(args)...});
}
