/*
 * Stores a search result's title, alternative-title flag and score behind one mutex and compares
 * or copies results through the locking accessors. Each accessor locks for a single value, so two
 * calls in a row are not one snapshot.
 */
#include "services/search/VLMetadataSearchResult.h"

VLMetadataSearchResult::VLMetadataSearchResult(QObject *parent)
    : VLMetaData(parent)
{
}

void VLMetadataSearchResult::initWithTitle(const QString &title, bool isAlternativeTitle)
{
    std::lock_guard lock(m_mutex);
    m_resultTitle = title;
    m_isAlternativeTitle = isAlternativeTitle;
}

QString VLMetadataSearchResult::resultTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_resultTitle;
}

void VLMetadataSearchResult::setResultTitle(const QString &title)
{
    std::lock_guard lock(m_mutex);
    m_resultTitle = title;
}

bool VLMetadataSearchResult::isAlternativeTitle() const
{
    std::lock_guard lock(m_mutex);
    return m_isAlternativeTitle;
}

void VLMetadataSearchResult::setIsAlternativeTitle(bool alternative)
{
    std::lock_guard lock(m_mutex);
    m_isAlternativeTitle = alternative;
}

double VLMetadataSearchResult::similarity() const
{
    std::lock_guard lock(m_mutex);
    return m_similarity;
}

void VLMetadataSearchResult::setSimilarity(double similarity)
{
    std::lock_guard lock(m_mutex);
    m_similarity = similarity;
}

bool VLMetadataSearchResult::isEqualToSearchResult(const VLMetadataSearchResult &other) const
{
    // Each getter locks and unlocks by itself, so the two mutexes are never held together here:
    // comparing two results in both directions at once cannot deadlock, and a result can be
    // compared with itself.
    return resultTitle() == other.resultTitle() && isAlternativeTitle() == other.isAlternativeTitle();
}

std::shared_ptr<VLMetaData> VLMetadataSearchResult::copy() const
{
    std::shared_ptr<VLMetaData> copied = VLMetaData::copy();
    // The base makes the copy; the title and score are added only if it really is a search result.
    if (auto *result = qobject_cast<VLMetadataSearchResult *>(copied.get())) {
        result->setResultTitle(resultTitle());
        result->setSimilarity(similarity());
    }
    return copied;
}
