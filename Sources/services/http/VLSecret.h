#pragma once

#include <QDebug>
#include <QString>

// A key or token. Its text and debug forms are "<redacted>"; reveal() gives the
// value and is called only where a request is built.
class VLSecret {
public:
    VLSecret() = default;
    explicit VLSecret(QString value) : m_value(std::move(value)) {}

    const QString &reveal() const { return m_value; }
    bool isEmpty() const { return m_value.isEmpty(); }
    QString toString() const { return QStringLiteral("<redacted>"); }

private:
    QString m_value;
};

inline QDebug operator<<(QDebug debug, const VLSecret &)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << "<redacted>";
    return debug;
}
