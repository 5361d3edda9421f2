#pragma once

#include "rules/target/VLRuleTarget.h"

class VLVideo;

// A video as the rules see it: predicates and naming patterns read its
// values in their own types (texts, numbers, dates, file locations), actions
// set its options and tags or call its operations by name. "metaData.",
// "movieMetadata." and "trackMetadata." reach the three tag records;
// "preset.identifier" the preset. Used on the thread that runs the rules; the
// video must outlive it.
class VLVideoRuleTarget : public VLRuleTarget {
public:
    explicit VLVideoRuleTarget(VLVideo &video);

    QVariant valueForKeyPath(const QString &keyPath, bool *found) const override;
    bool setValueForKeyPath(const QVariant &value, const QString &keyPath, QString *error) override;
    bool respondsToOperation(const QString &name) const override;
    bool performOperation(const QString &name, const QVariant &argument, QString *error) override;

private:
    QVariant propertyValue(const QString &key, bool *found) const;

    VLVideo &m_video;
};
