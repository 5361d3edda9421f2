#pragma once

#include "rules/target/VLRuleTarget.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QVariantMap>

#include <memory>

class VLMetaData;

// A video as a plain record, for the rules test tool and the tests: the
// video's top-level key paths ("fileURL", "originalFilename", "fileName",
// "videoWidth", "audioTrackLanguages", "preset" {identifier}, the options...)
// and its three tag records as real VLMetaData objects, so that typed keys
// read and convert as they do on a video. The operations of the rule actions
// are recorded, not carried out.
//
// JSON form: top-level keys with their values ("fileURL" and "destination"
// as paths, dates as ISO 8601 text), the objects "metaData", "movieMetadata"
// and "trackMetadata" keyed by tag key. Not thread-safe; one owner.
class VLRuleRecord : public VLRuleTarget {
public:
    struct Operation {
        QString name;
        QVariant argument;
    };

    VLRuleRecord();
    ~VLRuleRecord() override;

    // Reads the JSON form; nullptr with a message when it is not an object.
    static std::unique_ptr<VLRuleRecord> fromJson(const QByteArray &json, QString *error);
    static std::unique_ptr<VLRuleRecord> fromJsonObject(const QJsonObject &object);
    // The top-level values and, per tag record, the keys that differ from a
    // new record.
    QJsonObject toJsonObject() const;
    // A value in JSON: dates as ISO 8601, file locations as paths, pictures
    // as Base64 PNG, nil as null.
    static QJsonValue jsonValue(const QVariant &value);

    VLMetaData *metaData() const { return m_metaData.get(); }
    VLMetaData *movieMetadata() const { return m_movieMetadata.get(); }
    VLMetaData *trackMetadata() const { return m_trackMetadata.get(); }
    // The operations performed so far, in order.
    const QList<Operation> &operations() const { return m_operations; }

    QVariant valueForKeyPath(const QString &keyPath, bool *found) const override;
    bool setValueForKeyPath(const QVariant &value, const QString &keyPath, QString *error) override;
    bool respondsToOperation(const QString &name) const override;
    bool performOperation(const QString &name, const QVariant &argument, QString *error) override;

private:
    QVariant topLevelValue(const QString &key, bool *found) const;
    std::shared_ptr<VLMetaData> recordNamed(const QString &name) const;

    QVariantMap m_values;
    std::shared_ptr<VLMetaData> m_metaData;
    std::shared_ptr<VLMetaData> m_movieMetadata;
    std::shared_ptr<VLMetaData> m_trackMetadata;
    QList<Operation> m_operations;
};
