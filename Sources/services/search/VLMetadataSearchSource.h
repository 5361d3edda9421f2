#pragma once

#include "services/lookup/VLMetadataSourceOperation.h"
#include "services/search/VLMetadataSearchResult.h"

#include <QDate>
#include <QList>
#include <QStringList>

#include <atomic>
#include <mutex>

class VLOperationQueue;

// The base of the sources that identify a video by its title: the title is
// turned into search terms, every term is searched at once, and all answers
// are collected. metadataFound tells whether the last updateMetaData
// identified the video.
class VLMetadataSearchSource : public VLMetadataSourceOperation {
public:
    explicit VLMetadataSearchSource(std::shared_ptr<VLMetaData> metadata = nullptr);

    // One synchronous search of one term; every concrete source overrides it.
    // `releaseDate` may be invalid (no year).
    virtual QList<VLMetadataSearchResultPtr> search(const QString &term, const QString &language,
                                                    const QDate &releaseDate, bool includeAdultContent);

    // Searches every non-blank term of the phrase at once and answers all
    // results, in the order the term searches ended (a result found by several
    // terms is listed for each).
    QList<VLMetadataSearchResultPtr> exhaustiveSearch(const QString &phrase, const QString &language,
                                                      const QDate &releaseDate, bool includeAdultContent);

    // The phrase and its components, its Latin transliteration and that
    // without combining marks, with theirs; distinct, in no particular order.
    static QStringList searchTermsForPhrase(const QString &phrase);
    // Every word, the text reduced to letters, marks, digits and blanks with
    // its words, and the cleaned title with its words; distinct.
    static QStringList componentsFor(const QString &text);

    bool metadataFound() const { return m_metadataFound; }
    void setMetadataFound(bool found) { m_metadataFound = found; }
    // Why the last exhaustiveSearch found nothing when its service failed
    // (the plain words of the first failure), else "".
    QString searchFailure() const;

    // Why the last search() on the calling thread found nothing: the text of
    // a failure that was not a cancellation, or "" when the service answered.
    static QString lastSearchFailure();

    // The threads the term searches block on; not the global pool.
    static VLOperationQueue *searchQueue();

protected:
    // For search(): the failure of the search that ends on this thread.
    static void setLastSearchFailure(const QString &message);

private:
    std::atomic<bool> m_metadataFound = false;
    mutable std::mutex m_failureMutex;
    QString m_searchFailure;
};
