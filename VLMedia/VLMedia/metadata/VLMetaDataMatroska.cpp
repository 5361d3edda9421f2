// The Matroska structure walk of VLMetaData: a diagnostic that logs the
// element tree of a file through libebml and libmatroska and fills no record.
#include "VLMedia/VLMetaData.h"

#include "VLMedia/VLMedia.h"
#include "VLMedia/metadata/VLMatroskaElementSize.h"

#include <ebml/EbmlBinary.h>
#include <ebml/EbmlCrc32.h>
#include <ebml/EbmlDate.h>
#include <ebml/EbmlFloat.h>
#include <ebml/EbmlHead.h>
#include <ebml/EbmlMaster.h>
#include <ebml/EbmlSInteger.h>
#include <ebml/EbmlStream.h>
#include <ebml/EbmlString.h>
#include <ebml/EbmlSubHead.h>
#include <ebml/EbmlUInteger.h>
#include <ebml/EbmlUnicodeString.h>
#include <ebml/EbmlVoid.h>
#include <ebml/StdIOCallback.h>
#include <matroska/KaxAttachments.h>
#include <matroska/KaxBlock.h>
#include <matroska/KaxChapters.h>
#include <matroska/KaxCluster.h>
#include <matroska/KaxCues.h>
#include <matroska/KaxInfo.h>
#include <matroska/KaxSeekHead.h>
#include <matroska/KaxSegment.h>
#include <matroska/KaxSemantic.h>
#include <matroska/KaxTag.h>
#include <matroska/KaxTags.h>
#include <matroska/KaxTracks.h>

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

using namespace libebml;
using namespace libmatroska;

namespace {

// Masters nest this deep at most in the values logged; hostile files can
// nest far deeper.
constexpr int kMaxValueDepth = 32;

// libebml reads, finds in and frees a master's children recursively: an
// element whose masters nest deeper than this below it (chapters of chapters
// of ..., far beyond any real file) is passed over unread.
constexpr int kMaxReadDepth = 64;

using ElementPointer = std::unique_ptr<EbmlElement>;

bool is(const EbmlElement &element, const EbmlId &id) { return EbmlId(element) == id; }

QVariant parse(const EbmlElement &element, int depth)
{
    if (dynamic_cast<const EbmlVoid *>(&element))
        return {};
    if (const auto *master = dynamic_cast<const EbmlMaster *>(&element)) {
        QVariantList children;
        if (depth >= kMaxValueDepth)
            return children;
        for (size_t i = 0; i < master->ListSize(); ++i) {
            const EbmlElement *child = (*master)[unsigned(i)];
            if (!child)
                continue;
            const QVariant value = parse(*child, depth + 1);
            if (value.isValid())
                children.append(QVariantMap{{QString::fromLatin1(EBML_NAME(child)), value}});
        }
        return children;
    }
    if (const auto *number = dynamic_cast<const EbmlUInteger *>(&element))
        return QVariant::fromValue(quint64(number->GetValue()));
    if (const auto *number = dynamic_cast<const EbmlSInteger *>(&element))
        return QVariant::fromValue(qint64(number->GetValue()));
    if (const auto *text = dynamic_cast<const EbmlUnicodeString *>(&element))
        return QString::fromStdString(text->GetValueUTF8());
    if (const auto *text = dynamic_cast<const EbmlString *>(&element))
        return QString::fromStdString(text->GetValue());
    if (const auto *bytes = dynamic_cast<const EbmlBinary *>(&element)) {
        const binary *data = bytes->GetBuffer();
        return data ? QByteArray(reinterpret_cast<const char *>(data), qsizetype(bytes->GetSize())) : QByteArray("");
    }
    if (const auto *number = dynamic_cast<const EbmlFloat *>(&element))
        return number->GetValue();
    if (const auto *date = dynamic_cast<const EbmlDate *>(&element))
        return QDateTime::fromSecsSinceEpoch(date->GetEpochDate(), Qt::UTC);
    VLMEDIA_LOG_WARN("Unknown EBML element '%s'", EBML_NAME(&element));
    return {};
}

// A value as text for the log: lists in brackets, maps in braces, bytes as
// hex, dates in ISO form.
QString describeMatroskaValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items.append(describeMatroskaValue(item));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QStringList items;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            items.append(it.key() + QStringLiteral(" = ") + describeMatroskaValue(it.value()));
        return QLatin1Char('{') + items.join(QStringLiteral("; ")) + QLatin1Char('}');
    }
    case QMetaType::QByteArray: return QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    case QMetaType::QDateTime: return value.toDateTime().toString(Qt::ISODate);
    case QMetaType::QString: return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    default: return value.toString();
    }
}

// Whether `element` or one of the masters below it holds `wanted`.
bool holdsMatroskaElement(const EbmlElement &element, const EbmlElement *wanted)
{
    const auto *master = dynamic_cast<const EbmlMaster *>(&element);
    if (!master)
        return false;
    for (size_t i = 0; i < master->ListSize(); ++i) {
        const EbmlElement *child = (*master)[unsigned(i)];
        if (child == wanted || (child && holdsMatroskaElement(*child, wanted)))
            return true;
    }
    return false;
}

void readFully(EbmlElement &element, EbmlStream &stream, int &upperLevel)
{
    EbmlElement *found = nullptr;
    element.Read(stream, EBML_CONTEXT(&element), upperLevel, found, true);
    // An element of an upper level met while reading is the caller's. One
    // met at this level is libebml's when it placed it in a master, else the
    // caller's too (a damaged size ends the read right after finding it).
    // The walk goes on from the end of the element, so it is not needed.
    if (found && found != &element && (upperLevel > 0 || !holdsMatroskaElement(element, found)))
        delete found;
}

// Whether the masters below `element` (a master) nest at most `maximum`
// deep, found without recursion: one element at a time, each freed before
// the next is looked for. Leaves the file pointer anywhere.
bool nestsWithin(const EbmlElement &element, EbmlStream &stream, StdIOCallback &file, uint64_t fileSize, int maximum)
{
    struct Level {
        const EbmlSemanticContext *context;
        uint64_t end;
    };
    const uint64_t elementEnd = element.IsFiniteSize() ? element.GetElementPosition() + element.HeadSize() + element.GetSize() : fileSize;
    std::vector<Level> levels{{&EBML_CONTEXT(&element), std::min(elementEnd, fileSize)}};
    file.setFilePointer(int64_t(element.GetElementPosition() + element.HeadSize()));
    while (!levels.empty()) {
        const Level level = levels.back();
        const uint64_t position = file.getFilePointer();
        int upperLevel = 0;
        ElementPointer child;
        if (position < level.end)
            child.reset(stream.FindNextElement(*level.context, upperLevel, level.end - position, true));
        if (!child || upperLevel > 0) {
            levels.pop_back();
            file.setFilePointer(int64_t(level.end));
            continue;
        }
        const uint64_t start = child->GetElementPosition() + child->HeadSize();
        const uint64_t end = child->IsFiniteSize() ? std::min(start + child->GetSize(), level.end) : level.end;
        if (start >= level.end || end <= child->GetElementPosition()) {
            levels.pop_back();
            file.setFilePointer(int64_t(level.end));
            continue;
        }
        if (child->IsMaster()) {
            if (int(levels.size()) >= maximum)
                return false;
            levels.push_back({&EBML_CONTEXT(child.get()), end});
            file.setFilePointer(int64_t(start));
        } else {
            file.setFilePointer(int64_t(end));
        }
    }
    return true;
}

struct ElementLine {
    const EbmlCallbacks &info;
    const char *message;
    // Whether the element's value follows as an "l1Object" line.
    bool logValue = false;
};

// The line of an element by its identifier, or null.
const ElementLine *lineFor(const EbmlElement &element, const std::vector<ElementLine> &lines)
{
    for (const ElementLine &line : lines) {
        if (is(element, EBML_INFO_ID(line.info)))
            return &line;
    }
    return nullptr;
}

void logTagChild(EbmlElement &element, EbmlStream &stream)
{
    static const std::vector<ElementLine> lines = {
        {EBML_INFO(EbmlVoid), "EBML void: %d"},
        {EBML_INFO(EbmlCrc32), "EBML CRC-32: %d"},
        {EBML_INFO(KaxTags), "KaxTags: %d"},
        {EBML_INFO(KaxTag), "KaxTag: %d"},
        {EBML_INFO(KaxTagTargets), "KaxTagTargets: %d"},
        {EBML_INFO(KaxTagSimple), "KaxTagSimple: %d"},
        {EBML_INFO(KaxTagTargetType), "KaxTagTargetType: %d"},
        {EBML_INFO(KaxTagTargetTypeValue), "KaxTagTargetTypeValue: %d"},
        {EBML_INFO(KaxTagName), "KaxTagName: %d"},
        {EBML_INFO(KaxTagString), "KaxTagString: %d"},
    };
    VLMEDIA_LOG_INFO("Name: %s", EBML_NAME(&element));
    const ElementLine *line = lineFor(element, lines);
    if (!line) {
        VLMEDIA_LOG_INFO("Unknown part %d of size %d", EbmlId(element).GetValue(), element.GetSize());
        return;
    }
    VLMEDIA_LOG_INFO(QString::fromLatin1(line->message), element.GetSize());
    if (!is(element, EBML_ID(KaxTagTargets)))
        return;
    int upperLevel = 0;
    readFully(element, stream, upperLevel);
    auto &targets = static_cast<KaxTagTargets &>(element);
    const auto *type = static_cast<const EbmlString *>(targets.FindFirstElt(EBML_INFO(KaxTagTargetType), true));
    VLMEDIA_LOG_INFO("Tag Target Type: %s", type ? QString::fromStdString(type->GetValue()) : QString());
    if (const auto *value = static_cast<const EbmlUInteger *>(targets.FindFirstElt(EBML_INFO(KaxTagTargetTypeValue))))
        VLMEDIA_LOG_INFO("Tag Target Type Value: %d", value->GetValue());
    for (size_t i = 0; i < targets.ListSize(); ++i) {
        if (const EbmlElement *child = targets[unsigned(i)])
            VLMEDIA_LOG_INFO("Tags child: %d", child->GetSizeLength());
    }
}

// The tags of a tags element: each tag and, inside it, each element of the
// tag's context, searched from the start of the tags' data.
void walkTags(const EbmlElement &tags, EbmlStream &stream, StdIOCallback &file)
{
    const uint64_t tagsEnd = tags.GetElementPosition() + get_element_size(tags);
    file.setFilePointer(int64_t(tags.GetElementPosition() + tags.HeadSize()));
    while (file.getFilePointer() < tagsEnd) {
        int upperLevel = 0;
        ElementPointer tag(stream.FindNextElement(EBML_CONTEXT(&tags), upperLevel, tagsEnd - file.getFilePointer(), true));
        if (!tag || upperLevel > 0)
            break;
        VLMEDIA_LOG_INFO("########### Tag");
        const uint64_t tagEnd = tag->GetElementPosition() + get_element_size(*tag);
        if (tag->IsMaster()) {
            while (file.getFilePointer() < tagEnd) {
                int childLevel = 0;
                ElementPointer child(
                    stream.FindNextElement(EBML_CONTEXT(tag.get()), childLevel, tagEnd - file.getFilePointer(), true));
                if (!child || childLevel > 0)
                    break;
                logTagChild(*child, stream);
                const uint64_t childEnd = child->GetElementPosition() + get_element_size(*child);
                if (childEnd <= child->GetElementPosition())
                    break;
                file.setFilePointer(int64_t(childEnd));
            }
        }
        if (tagEnd <= tag->GetElementPosition())
            break;
        file.setFilePointer(int64_t(tagEnd));
    }
}

void walkSegment(EbmlElement &segment, EbmlStream &stream, StdIOCallback &file, uint64_t fileSize)
{
    int upperLevel = 0;
    ElementPointer child(stream.FindNextElement(EBML_CONTEXT(&segment), upperLevel, UINT64_C(0xFFFFFFFFFFFFFFFF), true));
    while (child && upperLevel <= 0) {
        // A damaged size may claim more than the file holds; reading such an
        // element would allocate its claimed size.
        if (child->IsFiniteSize() && child->GetElementPosition() + child->HeadSize() + child->GetSize() > fileSize)
            break;
        if (child->IsMaster() && !nestsWithin(*child, stream, file, fileSize, kMaxReadDepth)) {
            VLMEDIA_LOG_WARN("The element %s at byte %lld is left out: its elements nest deeper than %d levels",
                             EBML_NAME(child.get()), static_cast<long long>(child->GetElementPosition()), kMaxReadDepth);
            // Of unknown size, it reaches as far as the walk goes.
            if (!child->IsFiniteSize())
                break;
            file.setFilePointer(int64_t(child->GetElementPosition() + child->HeadSize() + child->GetSize()));
            upperLevel = 0;
            child.reset(stream.FindNextElement(EBML_CONTEXT(&segment), upperLevel, UINT64_C(0xFFFFFFFFFFFFFFFF), true));
            continue;
        }
        if (child->IsMaster())
            file.setFilePointer(int64_t(child->GetElementPosition() + child->HeadSize()));
        int childUpper = 0;
        readFully(*child, stream, childUpper);
        if (childUpper <= 0)
            VLMEDIA_LOG_WARN("No LX!!!");

        static const std::vector<ElementLine> lines = {
            {EBML_INFO(EbmlVoid), "EBML void: %d"},
            {EBML_INFO(EbmlCrc32), "EBML CRC-32: %d"},
            {EBML_INFO(KaxInfo), "Segment information: %d", true},
            {EBML_INFO(KaxTracks), "Tracks: %d", true},
            {EBML_INFO(KaxSeekHead), "Seek head: %d", true},
            {EBML_INFO(KaxCues), "Cues: %d", true},
            {EBML_INFO(KaxAttachments), "Attachments: %d", true},
            {EBML_INFO(KaxClusterSilentTracks), "Silent Tracks: %d"},
            {EBML_INFO(KaxBlockGroup), "Block Group: %d"},
            {EBML_INFO(KaxCluster), "Cluster: %d"},
            {EBML_INFO(KaxChapters), "Chapters: %d", true},
            {EBML_INFO(KaxTags), "Tags: %d", true},
        };
        const ElementLine *line = lineFor(*child, lines);
        VLMEDIA_LOG_INFO(QString::fromLatin1(line ? line->message : "Unknown Segment part: %d"), child->GetSize());
        if (line && line->logValue)
            VLMEDIA_LOG_INFO("l1Object: %@", describeMatroskaValue(VLMetaData::parseElement(*child)));
        if (is(*child, EBML_ID(KaxTags)))
            walkTags(*child, stream, file);

        const uint64_t end = child->GetElementPosition() + get_element_size(*child);
        if (end <= child->GetElementPosition())
            break;
        file.setFilePointer(int64_t(end));
        upperLevel = 0;
        child.reset(stream.FindNextElement(EBML_CONTEXT(&segment), upperLevel, UINT64_C(0xFFFFFFFFFFFFFFFF), true));
    }
}

void walk(const QString &path)
{
    StdIOCallback file(path.toLocal8Bit().constData(), MODE_READ);
    if (file.getFilePointer() == uint64(-1)) {
        VLMEDIA_LOG_INFO("Fail!");
        return;
    }
    VLMEDIA_LOG_INFO("OK");
    file.setFilePointer(0, seek_end);
    const uint64_t fileSize = file.getFilePointer();
    file.setFilePointer(0);
    EbmlStream stream(file);

    ElementPointer head(stream.FindNextID(EBML_INFO(EbmlHead), 0xFFFFFFFFL));
    if (!head || !is(*head, EBML_ID(EbmlHead))) {
        VLMEDIA_LOG_ERROR("No EBML head found. This file is probably not a Matroska file.");
        file.close();
        return;
    }
    int upperLevel = 0;
    readFully(*head, stream, upperLevel);
    VLMEDIA_LOG_INFO("l0Object: %@", describeMatroskaValue(VLMetaData::parseElement(*head)));
    auto &master = static_cast<EbmlMaster &>(*head);
    if (const auto *field = static_cast<const EbmlUInteger *>(master.FindFirstElt(EBML_INFO(EVersion))))
        VLMEDIA_LOG_INFO("EBML Version: %d", field->GetValue());
    if (const auto *field = static_cast<const EbmlUInteger *>(master.FindFirstElt(EBML_INFO(EReadVersion))))
        VLMEDIA_LOG_INFO("EBML Read Version: %d", field->GetValue());
    if (const auto *field = static_cast<const EbmlUInteger *>(master.FindFirstElt(EBML_INFO(EMaxIdLength))))
        VLMEDIA_LOG_INFO("Maximum EBML ID length: %d", field->GetValue());
    if (const auto *field = static_cast<const EbmlUInteger *>(master.FindFirstElt(EBML_INFO(EMaxSizeLength))))
        VLMEDIA_LOG_INFO("Maximum EBML size length: %d", field->GetValue());
    if (const auto *field = static_cast<const EbmlString *>(master.FindFirstElt(EBML_INFO(EDocType))))
        VLMEDIA_LOG_INFO("Document Type: %s", QString::fromStdString(field->GetValue()));
    if (const auto *field = static_cast<const EbmlUInteger *>(master.FindFirstElt(EBML_INFO(EDocTypeVersion))))
        VLMEDIA_LOG_INFO("Document Type Version: %d", field->GetValue());
    if (const auto *field = static_cast<const EbmlUInteger *>(master.FindFirstElt(EBML_INFO(EDocTypeReadVersion))))
        VLMEDIA_LOG_INFO("Document Type Read Version: %d", field->GetValue());
    file.setFilePointer(int64_t(head->GetElementPosition() + get_element_size(*head)));

    for (;;) {
        ElementPointer segment(stream.FindNextID(EBML_INFO(KaxSegment), UINT64_C(0xFFFFFFFFFFFFFFFF)));
        if (!segment)
            break;
        const uint64_t before = file.getFilePointer();
        if (!is(*segment, EBML_ID(KaxSegment))) {
            VLMEDIA_LOG_ERROR("Unknown Element. Segment expected.");
            segment->SkipData(stream, EBML_CONTEXT(segment.get()));
        } else {
            walkSegment(*segment, stream, file, fileSize);
            if (segment->IsFiniteSize())
                file.setFilePointer(int64_t(segment->GetElementPosition() + segment->HeadSize() + segment->GetSize()));
        }
        if (uint64_t(file.getFilePointer()) <= before && !segment->IsFiniteSize())
            break;
    }
    file.close();
}

} // namespace

uint64_t get_element_size(const EbmlElement &element)
{
    const auto *master = dynamic_cast<const EbmlMaster *>(&element);
    if (master && !element.IsFiniteSize()) {
        const uint64_t position = element.GetElementPosition();
        uint64_t end = position + EBML_ID_LENGTH(static_cast<const EbmlId &>(element));
        for (size_t i = 0; i < master->ListSize(); ++i) {
            if (const EbmlElement *child = (*master)[unsigned(i)])
                end = std::max(end, child->GetElementPosition() + get_element_size(*child));
        }
        return end - position;
    }
    return element.HeadSize() + element.GetSize();
}

QVariant VLMetaData::parseElement(const EbmlElement &element)
{
    return parse(element, 0);
}

std::shared_ptr<VLMetaData> VLMetaData::initWithMKVURL(const QUrl &url)
{
    // libebml reports a file it cannot open, and some damaged structures, by
    // throwing; the walk ends there.
    try {
        walk(url.toLocalFile());
    } catch (...) {
        VLMEDIA_LOG_INFO("Fail!");
    }
    return nullptr;
}
