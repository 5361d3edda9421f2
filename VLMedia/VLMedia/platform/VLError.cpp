#include "VLError.h"

VLError::VLError(QString domain, int64_t code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo))
{
}

QString VLError::localizedDescription() const
{
    const QString text = m_userInfo.value(QLatin1String(VLLocalizedDescriptionKey)).toString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(m_domain).arg(m_code);
}

QString VLError::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(m_domain).arg(m_code).arg(localizedDescription());
}
