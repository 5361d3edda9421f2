/*
 * Turns a result into one line of text, adding only the details that are known.
 */
#include "Result.h"

namespace vl::mp4 {

QString Result::description() const
{
    if (ok())
        return QStringLiteral("no error");
    QString text = m_message;
    // An offset of 0 is a real position and is shown; -1 means unknown.
    if (!m_boxPath.isEmpty() || m_offset >= 0) {
        text += QStringLiteral(" (");
        if (!m_boxPath.isEmpty())
            text += QStringLiteral("box %1").arg(m_boxPath);
        if (m_offset >= 0)
            text += QStringLiteral("%1offset %2").arg(m_boxPath.isEmpty() ? QString() : QStringLiteral(", ")).arg(m_offset);
        text += QLatin1Char(')');
    }
    return text;
}

} // namespace vl::mp4
