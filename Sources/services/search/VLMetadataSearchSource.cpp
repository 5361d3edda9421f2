/*
 * Turns a title into many search terms, runs a search for each on its own queue and merges the
 * answers. searchTermsForPhrase() makes three spellings of the phrase and passes each through
 * componentsFor(), with one seen-set dropping repeats. exhaustiveSearch() then blocks until the
 * queued searches have ended. A failure travels from search() to the caller through a thread-local
 * text, which has to be read on the thread that ran the search.
 */
#include "services/search/VLMetadataSearchSource.h"

#include "base/platform/VLOperationQueue.h"
#include "base/text/VLTextHelpers.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <mutex>
#include <stdexcept>

namespace {

QString latinTransliteration(const QString &text)
{
    static std::mutex mutex;
    // Made once, on the first call; if ICU cannot create it, the null is kept and texts come back
    // unchanged.
    static icu::Transliterator *transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        icu::Transliterator *made = icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    if (!transliterator)
        return text;
    icu::UnicodeString unicode(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
    {
        // One transliterator serves the callers on all threads, so its use is serialized.
        std::lock_guard lock(mutex);
        transliterator->transliterate(unicode);
    }
    // The length is read again, because transliteration can change it.
    return QString(reinterpret_cast<const QChar *>(unicode.getBuffer()), unicode.length());
}

QString withoutCombiningMarks(const QString &text)
{
    // Decomposing splits "é" into "e" and a combining accent, so the loop can drop the accent
    // alone. The final composition joins what was split but not removed, such as Korean syllables.
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            result.append(c);
    }
    return result.normalized(QString::NormalizationForm_C);
}

QStringList words(const QString &text)
{
    QStringList found;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    qsizetype start = 0;
    // Boundaries also enclose punctuation and blanks: "Dr. Who" gives "Dr", ".", " " and "Who",
    // and only the pieces with a letter or number are kept.
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        const QString piece = text.mid(start, end - start);
        for (QChar c : piece) {
            if (c.isLetterOrNumber()) {
                found.append(piece);
                break;
            }
        }
        start = end;
    }
    return found;
}

bool isLetterMarkDigitOrBlank(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char(' ');
}

// `seen` mirrors `list`, so both must be passed together from call to call; the first occurrence
// fixes a text's place.
void addDistinct(QStringList &list, QSet<QString> &seen, const QStringList &texts)
{
    for (const QString &text : texts) {
        // An empty text counts as a member like any other.
        const QString member = text.isNull() ? QStringLiteral("") : text;
        if (!seen.contains(member)) {
            seen.insert(member);
            list.append(member);
        }
    }
}

} // namespace

VLMetadataSearchSource::VLMetadataSearchSource(std::shared_ptr<VLMetaData> metadata)
    : VLMetadataSourceOperation(std::move(metadata))
{
}

VLOperationQueue *VLMetadataSearchSource::searchQueue()
{
    static VLOperationQueue *queue = new VLOperationQueue(QStringLiteral("org.vidlore.Vidlore.search"), 64);
    return queue;
}

namespace {
thread_local QString t_lastSearchFailure;
} // namespace

QString VLMetadataSearchSource::lastSearchFailure()
{
    return t_lastSearchFailure;
}

void VLMetadataSearchSource::setLastSearchFailure(const QString &message)
{
    t_lastSearchFailure = message;
}

QList<VLMetadataSearchResultPtr> VLMetadataSearchSource::search(const QString &, const QString &, const QDate &, bool)
{
    // The base has no service to ask, so a concrete source that does not override this fails
    // loudly.
    throw std::logic_error("unrecognized selector: search");
}

QStringList VLMetadataSearchSource::componentsFor(const QString &text)
{
    QStringList components;
    QSet<QString> seen;
    addDistinct(components, seen, words(text));

    QString reduced;
    // Removed characters leave no gap: "Spider-Man" gives the words "Spider" and "Man" above, but
    // "SpiderMan" here.
    for (QChar c : text) {
        if (isLetterMarkDigitOrBlank(c))
            reduced.append(c);
    }
    addDistinct(components, seen, {reduced});
    addDistinct(components, seen, words(reduced));

    const QString cleaned = stringByStandardizingTitle(text);
    addDistinct(components, seen, {cleaned});
    addDistinct(components, seen, words(cleaned));
    return components;
}

QStringList VLMetadataSearchSource::searchTermsForPhrase(const QString &phrase)
{
    QStringList terms;
    QSet<QString> seen;
    const QString latin = latinTransliteration(phrase);
    const QString plain = withoutCombiningMarks(latin);
    // For "Amélie" the first two spellings are equal and add nothing twice; the third adds
    // "Amelie".
    for (const QString &text : {phrase, latin, plain}) {
        addDistinct(terms, seen, {text});
        addDistinct(terms, seen, componentsFor(text));
    }
    return terms;
}

QList<VLMetadataSearchResultPtr> VLMetadataSearchSource::exhaustiveSearch(const QString &phrase, const QString &language,
                                                                          const QDate &releaseDate,
                                                                          bool includeAdultContent)
{
    // Shared by the blocks and this call. The blocks also use `this`, which the waits below make
    // sure of, as this call does not return before they have finished.
    auto mutex = std::make_shared<std::mutex>();
    auto results = std::make_shared<QList<VLMetadataSearchResultPtr>>();
    auto failure = std::make_shared<QString>();
    QList<std::shared_ptr<VLOperation>> searches;
    for (const QString &term : searchTermsForPhrase(phrase)) {
        // A blank term would only ask the database for nothing.
        if (term.trimmed().isEmpty())
            continue;
        searches.append(searchQueue()->addOperationWithBlock([=, this] {
            const QList<VLMetadataSearchResultPtr> found = search(term, language, releaseDate, includeAdultContent);
            // Must follow search() in the same block, since the text belongs to this worker
            // thread.
            const QString failed = lastSearchFailure();
            std::lock_guard lock(*mutex);
            results->append(found);
            // Only the first non-empty failure is kept.
            if (failure->isEmpty())
                *failure = failed;
        }));
    }
    for (const auto &operation : searches)
        operation->waitUntilFinished();
    std::lock_guard lock(*mutex);
    {
        std::lock_guard failureLock(m_failureMutex);
        // One result from any term is enough to clear the failure, even if other terms failed.
        m_searchFailure = results->isEmpty() ? *failure : QString();
    }
    return *results;
}

QString VLMetadataSearchSource::searchFailure() const
{
    std::lock_guard lock(m_failureMutex);
    return m_searchFailure;
}
