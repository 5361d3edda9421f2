#pragma once

#include <VLMedia/VLMetaData.h>

#include <memory>

// One search result: a small metadata record that also knows the title the
// database returned it under, whether that is an alternative title, and a
// score the caller may set. A copy keeps the title and the score but not the
// alternative-title flag.
class VLMetadataSearchResult : public VLMetaData {
    Q_OBJECT

public:
    Q_INVOKABLE explicit VLMetadataSearchResult(QObject *parent = nullptr);

    void initWithTitle(const QString &title, bool isAlternativeTitle = false);

    QString resultTitle() const;
    void setResultTitle(const QString &title);
    bool isAlternativeTitle() const;
    void setIsAlternativeTitle(bool alternative);
    double similarity() const;
    void setSimilarity(double similarity);
    QString title() const { return resultTitle(); }

    // Equal titles (exact) and equal alternative-title flags; subclasses add
    // their identifiers.
    virtual bool isEqualToSearchResult(const VLMetadataSearchResult &other) const;

    std::shared_ptr<VLMetaData> copy() const override;

private:
    mutable std::mutex m_mutex;
    QString m_resultTitle;
    bool m_isAlternativeTitle = false;
    double m_similarity = 0;
};

using VLMetadataSearchResultPtr = std::shared_ptr<VLMetadataSearchResult>;
