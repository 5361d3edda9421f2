#pragma once

#include <QList>
#include <QString>

#include <mutex>

// The failures of one thing the user did (opening files, starting videos),
// told in one message that names each item with its reason, instead of one
// alert per item. Items are added from any thread; takeMessage hands over
// what has gathered and starts afresh.
class VLFailureReport {
public:
    // `one` words a single failure ("%1" the item, "%2" the reason);
    // `several` heads the list of more than one.
    VLFailureReport(QString one, QString several);

    void add(const QString &item, const QString &reason);
    // The message of the failures added since the last call, "" when none.
    QString takeMessage();
    // The same, kept: the message so far of items still gathering.
    QString message() const;

    // Items listed in one message; those beyond are counted.
    static constexpr int ListedItems = 20;

private:
    struct Failure {
        QString item;
        QString reason;
    };
    const QString m_one;
    const QString m_several;
    QString messageOf(const QList<Failure> &failures) const;

    mutable std::mutex m_mutex;
    QList<Failure> m_failures;
};
