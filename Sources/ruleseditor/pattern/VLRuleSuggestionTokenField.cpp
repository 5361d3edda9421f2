/*
 * Offers the known label names as a sorted list of draggable items. The constructor builds a
 * short-lived token for each name, just to learn its display text and label form, and stores the
 * label form in the item. Later reads and drags start from that stored string, and a drag is
 * written in the pattern field's own format, so the field turns it back into a token.
 */
#include "ruleseditor/pattern/VLRuleSuggestionTokenField.h"

#include "ruleseditor/pattern/VLRulePatternToken.h"
#include "ruleseditor/pattern/VLRulePatternTokenField.h"

#include <VLMedia/metadata/VLMetaDataKeys.h>

#include <QCollator>

#include <algorithm>

namespace {
constexpr int TokenStringRole = Qt::UserRole + 1;
}

// The order here matters little to the user, since the constructor sorts by display text; it only
// decides between names that display alike.
QStringList VLRuleSuggestionTokenField::paletteNames()
{
    QStringList names {QStringLiteral("fileName")};
    for (const char *key : {VLAbsoluteEpisodeNumber, VLActors, VLAlbum, VLAlbumArtist, VLAlbumRating, VLArtist,
             VLArtistID, VLCategory, VLCoDirectors, VLComment, VLComposer, VLComposerID, VLContentID,
             VLContentRatingAnnotation, VLContentRatingString, VLCopyright, VLCreationDate, VLDirectors, VLDiscCount,
             VLDiscNumber, VLDVDEpisodeNumber, VLDVDSeasonNumber, VLEncodedBy, VLEncodingTool, VLEpisodeID,
             VLEpisodeNumber, VLGenre, VLGenreID, VLGrouping, VLHDString, VLITunesAccount, VLITunesCountry,
             VLKeywords, VLLongDescription, VLLyrics, VLName, VLShortDescription, VLProducers, VLPurchaseDate,
             VLRating, VLReleaseDate, VLScreenwriters, VLSeasonDescription, VLSeasonNumber, VLShow, VLSortAlbum,
             VLSortAlbumArtist, VLSortArtist, VLSortComposer, VLSortName, VLSortShow, VLStudio, VLTags,
             VLTrackCount, VLTrackNumber, VLTVNetwork, VLXID})
        names.append(QString::fromLatin1(key));
    return names;
}

VLRuleSuggestionTokenField::VLRuleSuggestionTokenField(QWidget *parent)
    : QListWidget(parent)
{
    setAccessibleName(tr("Tokens"));
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSpacing(2);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Has to come after setMovement(), because static movement switches dragging off in QListView.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::ArrowCursor);
    QFont small = font();
    small.setPointSize(10);
    setFont(small);

    struct Entry {
        QString display;
        QString tokenString;
    };
    QList<Entry> entries;
    for (const QString &name : paletteNames()) {
        // Lives for one pass of the loop; only its two strings are kept.
        const VLRulePatternToken token(name);
        entries.append({token.displayString(), token.tokenString()});
    }
    QCollator collator;
    // The collator compares by the locale's rules rather than by character code, and the stable
    // sort keeps equal display texts in palette order.
    std::stable_sort(entries.begin(), entries.end(),
        [&collator](const Entry &a, const Entry &b) { return collator.compare(a.display, b.display) < 0; });
    for (const Entry &entry : entries) {
        // Passing the list as parent appends the item and hands over its ownership.
        auto *item = new QListWidgetItem(entry.display, this);
        item->setData(TokenStringRole, entry.tokenString);
        item->setToolTip(entry.tokenString);
    }
}

// Follows the order shown, not that of paletteNames().
QStringList VLRuleSuggestionTokenField::tokenStrings() const
{
    QStringList strings;
    for (int i = 0; i < count(); ++i)
        strings.append(item(i)->data(TokenStringRole).toString());
    return strings;
}

QMimeData *VLRuleSuggestionTokenField::mimeData(const QList<QListWidgetItem *> &items) const
{
    QList<VLRulePatternTokenField::Piece> pieces;
    // Owns the temporary tokens until the function returns. That is long enough, as the payload
    // holds their label strings and not the tokens themselves.
    QObject owner;
    for (const QListWidgetItem *item : items)
        pieces.append({QString(), new VLRulePatternToken(item->data(TokenStringRole).toString(), &owner)});
    return VLRulePatternTokenField::mimeDataForPieces(pieces);
}
