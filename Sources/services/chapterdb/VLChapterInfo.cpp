/*
 * Builds a chapter set from a mapped reply and offers it as a chapter track or as HTML for
 * display. The source delivers numbers, dates and times as text, so map() passes them through
 * lenient parsers that give 0 or an invalid date for unusable input. Chapters take their own path
 * through chaptersFromValue(), which accepts one or several entries and renumbers lists without
 * real titles. The track and the HTML are both made from the finished fields and change none of
 * them.
 */
#include "services/chapterdb/VLChapterInfo.h"

#include "services/json/VLJSONModelMapper.h"

#include <VLMedia/VLChapterTrack.h>
#include <VLMedia/platform/VLSmpteTime.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVariantList>

namespace {

// The leading decimal integer of a text after blanks; 0 without one, or
// out of range.
qint64 integerValue(const QString &text)
{
    // Text after the digits is ignored, so " 12 users" gives 12 and "about 12" gives 0.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = leading.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    // More digits than 64 bits can hold make the conversion fail, which gives 0 and not a clipped
    // value.
    return ok ? value : 0;
}

// The leading decimal number of a text after blanks, 0 without one.
double doubleValue(const QString &text)
{
    // Accepts "24", "23.976" and ".5", with an optional exponent. Only a point separates decimals,
    // so "23,976" gives 23.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = leading.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

QString chapterWord()
{
    return QCoreApplication::translate("VLChapterInfo", "Chapter");
}

bool isNumberedTitle(const QString &title)
{
    if (!title.startsWith(QStringLiteral("Chapter ")) && !title.startsWith(QStringLiteral("chapter ")))
        return false;
    // The prefix has 8 characters, so "Chapter 12" leaves "12" and is numbered. "Chapter One" and
    // "Chapter 0" both yield 0 and count as real titles.
    return integerValue(title.mid(8)) != 0;
}

constexpr const char *DarkGrey = "#555555";
constexpr const char *ConfirmationGreen = "rgba(0,128,0,0.75)";

QString styled(const QString &text, const char *colour, bool bold = false)
{
    // One arg() call fills all three places at once, so a "%1" inside a title is not taken for a
    // placeholder. The text is escaped because titles come from the service and may contain "<" or
    // "&".
    return QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
        .arg(QLatin1String(colour), bold ? QStringLiteral("font-weight:bold;") : QString(), text.toHtmlEscaped());
}

} // namespace

VLChapterList VLChapterInfo::chaptersFromValue(const QVariant &value)
{
    QVariantList entries;
    // A single chapter arrives as a map and several as a list; any other value gives no chapters.
    if (value.typeId() == QMetaType::QVariantList)
        entries = value.toList();
    else if (value.typeId() == QMetaType::QVariantMap)
        entries.append(value);

    VLChapterList chapters;
    bool allBlank = true;
    bool allNumbered = true;
    for (const QVariant &entry : entries) {
        // Skipped entries take no part in the two flags below or in the numbering.
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap dictionary = entry.toMap();
        auto chapter = std::make_shared<VLChapter>();
        const QVariant name = dictionary.value(QStringLiteral("name"));
        // A name that is not plain text becomes an empty title, which then counts as blank.
        const QString title = name.typeId() == QMetaType::QString ? name.toString() : QString();
        chapter->setTitle(title);
        const QVariant time = dictionary.value(QStringLiteral("time"));
        chapter->setSmpte(time.typeId() == QMetaType::QString ? time.toString() : QString());
        allBlank = allBlank && title.trimmed().isEmpty();
        allNumbered = allNumbered && isNumberedTitle(title);
        chapters.append(chapter);
    }
    // Titles are replaced only if all are blank or all are numbered: "Chapter 2" and "Chapter 5"
    // become "Chapter 1" and "Chapter 2" in the user's language. A mix such as "" and "Chapter 2"
    // clears both flags and stays as it is. For an empty list both flags are still true, but the
    // loop does nothing.
    if (allBlank || allNumbered) {
        const QString word = chapterWord();
        for (qsizetype i = 0; i < chapters.size(); ++i)
            chapters[i]->setTitle(QStringLiteral("%1 %2").arg(word).arg(i + 1));
    }
    return chapters;
}

QDateTime VLChapterInfo::dateFromString(const QString &text)
{
    static const QRegularExpression internetDateTime(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    // Qt::ISODate alone would also take a date without time or zone; the pattern demands both, so
    // "2010-05-01" gives an invalid date. A well-formed but impossible date, such as month 13,
    // passes the pattern and is rejected by fromString().
    if (!internetDateTime.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

VLChapterInfo VLChapterInfo::map(VLJSONModelMapper &m)
{
    VLChapterInfo info;
    // The service also writes the language as the root's "xml:lang" attribute.
    const std::optional<QJsonValue> lang = m.value(QStringLiteral("lang"));
    // A plain string here is the attribute; otherwise the text of a "lang" element is used.
    info.lang = lang && lang->isString() ? lang->toString() : m.text(QStringLiteral("lang.text"));
    info.version = m.text(QStringLiteral("version"));
    info.extractor = m.text(QStringLiteral("extractor"));
    info.client = m.text(QStringLiteral("client"));
    const qint64 confirmations = integerValue(m.text(QStringLiteral("confirmations")));
    // A negative count becomes 0, since the cast to an unsigned type would turn -1 into a huge
    // number.
    info.confirmations = confirmations > 0 ? quint64(confirmations) : 0;
    info.title = m.text(QStringLiteral("title.text"));
    // Assigned only when the reply has the element, so a missing id is not turned into 0; frame
    // rate and duration below follow the same rule.
    if (m.value(QStringLiteral("ref.chapterSetId.text")))
        info.chapterSetId = integerValue(m.text(QStringLiteral("ref.chapterSetId.text")));
    info.sourceName = m.text(QStringLiteral("source.name.text"));
    info.sourceType = m.text(QStringLiteral("source.type.text"));
    info.sourceHash = m.text(QStringLiteral("source.hash.text"));
    if (m.value(QStringLiteral("source.fps.text")))
        info.sourceFps = doubleValue(m.text(QStringLiteral("source.fps.text")));
    if (m.value(QStringLiteral("source.duration.text")))
        info.sourceDuration = CMTimeFromSmpteString(m.text(QStringLiteral("source.duration.text")));
    // Converted back to a variant, because chaptersFromValue() tells one chapter from several by
    // the variant's type.
    if (const std::optional<QJsonValue> chapters = m.value(QStringLiteral("chapters.chapter")))
        info.chapters = chaptersFromValue(chapters->toVariant());
    info.createdBy = m.text(QStringLiteral("createdBy.text"));
    info.createdDate = dateFromString(m.text(QStringLiteral("createdDate.text")));
    info.updatedBy = m.text(QStringLiteral("updatedBy.text"));
    info.updatedDate = dateFromString(m.text(QStringLiteral("updatedDate.text")));
    return info;
}

std::shared_ptr<VLChapterTrack> VLChapterInfo::chapterTrack() const
{
    auto track = std::make_shared<VLChapterTrack>();
    // Passes on the shared chapters themselves in list order, without cloning them here.
    for (const std::shared_ptr<VLChapter> &chapter : chapters)
        track->addChapter(chapter);
    return track;
}

QString VLChapterInfo::displayDescription() const
{
    // With pre-wrap each newline in the text shows as a line break, so no break tags are needed.
    QString html = QStringLiteral("<div style=\"white-space:pre-wrap\">");
    html += styled(title, DarkGrey, true);
    if (confirmations != 0)
        html += styled(QStringLiteral(" %1★").arg(confirmations), ConfirmationGreen, true);
    html += QLatin1Char('\n');

    QStringList information;
    // The numeric check comes first, so a missing or unusable duration is left out before its
    // seconds are compared.
    if (sourceDuration.isNumeric() && sourceDuration.seconds() > 0)
        information.append(styled(CMTimeCopySmpteDescription(sourceDuration), DarkGrey));
    if (!sourceType.isEmpty() && sourceType != QStringLiteral("Unknown"))
        information.append(styled(sourceType, DarkGrey));
    if (!lang.isEmpty())
        information.append(styled(lang, DarkGrey));
    if (!information.isEmpty())
        html += information.join(QStringLiteral(", ")) + QLatin1Char('\n');
    // Leaves one empty line before the chapters, whether or not the information line was written.
    html += QLatin1Char('\n');

    for (qsizetype i = 0; i < chapters.size(); ++i) {
        html += styled(QStringLiteral("%1: %2").arg(chapters[i]->smpte(), chapters[i]->title()), DarkGrey);
        if (i + 1 < chapters.size())
            html += QLatin1Char('\n');
    }
    html += QStringLiteral("</div>");
    return html;
}
