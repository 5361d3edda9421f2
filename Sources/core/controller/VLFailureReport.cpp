/*
 * Gathers pairs of item and reason under a mutex and words them as one text. Taking and peeking
 * differ in whether the gathered list is emptied; both get the list out under the lock and do the
 * wording on their own copy after letting it go.
 */
#include "core/controller/VLFailureReport.h"

#include <QCoreApplication>

VLFailureReport::VLFailureReport(QString one, QString several) : m_one(std::move(one)), m_several(std::move(several))
{
}

void VLFailureReport::add(const QString &item, const QString &reason)
{
    std::lock_guard lock(m_mutex);
    // The same item named twice in one request is told once.
    for (const Failure &failure : std::as_const(m_failures)) {
        // Both parts must match, so one item that failed for two reasons is listed twice.
        if (failure.item == item && failure.reason == reason)
            return;
    }
    m_failures.append({item, reason});
}

QString VLFailureReport::takeMessage()
{
    QList<Failure> failures;
    {
        std::lock_guard lock(m_mutex);
        failures.swap(m_failures);
    }
    return messageOf(failures);
}

QString VLFailureReport::message() const
{
    QList<Failure> failures;
    {
        std::lock_guard lock(m_mutex);
        failures = m_failures;
    }
    return messageOf(failures);
}

QString VLFailureReport::messageOf(const QList<Failure> &failures) const
{
    if (failures.isEmpty())
        return QString();
    // Both values go into one arg() call, so a "%2" inside an item's name is not taken for the
    // reason's place.
    if (failures.size() == 1)
        return m_one.arg(failures.first().item, failures.first().reason);
    QStringList lines{m_several};
    for (qsizetype index = 0; index < failures.size() && index < ListedItems; ++index)
        lines.append(QStringLiteral("\u201c%1\u201d: %2").arg(failures.at(index).item, failures.at(index).reason));
    // 23 failures give the heading, 20 lines and a last line counting 3 more.
    if (failures.size() > ListedItems)
        lines.append(QCoreApplication::translate("VLFailureReport", "and %n more", nullptr,
                                                 int(failures.size() - ListedItems)));
    return lines.join(QLatin1Char('\n'));
}
