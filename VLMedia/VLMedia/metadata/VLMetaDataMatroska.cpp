// The Matroska structure walk of VLMetaData: a diagnostic that logs the
// element tree of a file through libebml and libmatroska and fills no record.
//
// The file comes from anyone. It is read through one opened descriptor
// (VLOpenedFile: a regular file only, nothing past the size it had when
// opened, nothing once it changed), every step of libebml goes through
// VLMatroskaElementReader, which checks an element's declared sizes against
// its parent and the file before libebml reads it and charges the file's
// budget, and everything the walk builds from what was read is charged to
// the same budget. The walk runs in the file's cost scope besides, so that
// what libebml, libmatroska and Qt allocate for it is held to the budget
// where it is allocated. Once it is spent the walk stops with the refusal.
#include "VLMedia/VLMetaData.h"

#include "VLMedia/VLMedia.h"
#include "VLMedia/metadata/VLEbmlFileCallback.h"
#include "VLMedia/metadata/VLMatroskaElementReader.h"
#include "VLMedia/metadata/VLMatroskaElementSize.h"
#include "VLMedia/reading/VLFileFingerprint.h"
#include "VLMedia/reading/VLOpenedFile.h"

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
using Item = vl::mp4::CostBudget::Item;

namespace {

// Masters nest this deep at most in the values logged.
constexpr int kMaxValueDepth = 32;

constexpr uint64_t kAnySize = UINT64_C(0xFFFFFFFFFFFFFFFF);

using ElementPointer = std::unique_ptr<EbmlElement>;

bool is(const EbmlElement &element, const EbmlId &id) { return EbmlId(element) == id; }

// The element as a plain value; with a reader, each element and the texts
// copied out of it are charged before they are built, and binary values
// refer to the element's bytes.
QVariant parse(const EbmlElement &element, int depth, VLMatroskaElementReader *reader)
{
    if (reader)
        reader->charge(Item::Box, 1);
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
            const QVariant value = parse(*child, depth + 1, reader);
            if (value.isValid())
                children.append(QVariantMap{{QString::fromLatin1(EBML_NAME(child)), value}});
        }
        return children;
    }
    if (const auto *number = dynamic_cast<const EbmlUInteger *>(&element))
        return QVariant::fromValue(quint64(number->GetValue()));
    if (const auto *number = dynamic_cast<const EbmlSInteger *>(&element))
        return QVariant::fromValue(qint64(number->GetValue()));
    // Texts are copied out of libebml and kept as UTF-16, two bytes a
    // character at most per byte read.
    if (reader && (dynamic_cast<const EbmlString *>(&element) || dynamic_cast<const EbmlUnicodeString *>(&element)))
        reader->charge(Item::Bytes, int64_t(element.GetSize()) * 3);
    if (const auto *text = dynamic_cast<const EbmlUnicodeString *>(&element))
        return QString::fromStdString(text->GetValueUTF8());
    if (const auto *text = dynamic_cast<const EbmlString *>(&element))
        return QString::fromStdString(text->GetValue());
    if (const auto *bytes = dynamic_cast<const EbmlBinary *>(&element)) {
        const auto *data = reinterpret_cast<const char *>(bytes->GetBuffer());
        if (!data)
            return QByteArray("");
        // The walk describes its values while the elements live: their bytes
        // are not copied (an attachment may be most of the file).
        if (reader)
            return QByteArray::fromRawData(data, qsizetype(bytes->GetSize()));
        return QByteArray(data, qsizetype(bytes->GetSize()));
    }
    if (const auto *number = dynamic_cast<const EbmlFloat *>(&element))
        return number->GetValue();
    if (const auto *date = dynamic_cast<const EbmlDate *>(&element))
        return QDateTime::fromSecsSinceEpoch(date->GetEpochDate(), Qt::UTC);
    VLMEDIA_LOG_WARN("Unknown EBML element '%s'", EBML_NAME(&element));
    return {};
}

// What a value's text for the log takes: UTF-16 units, and bytes as UTF-8
// (at most).
struct TextSize {
    qsizetype units = 0;
    qsizetype utf8 = 0;

    void addAscii(qsizetype count)
    {
        units += count;
        utf8 += count;
    }
    void add(QStringView text)
    {
        units += text.size();
        for (const QChar c : text)
            utf8 += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    }
};

// The bytes as hex, written into the room `text` has reserved.
void appendHex(QString &text, const QByteArray &bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    const qsizetype at = text.size();
    text.resize(at + bytes.size() * 2);
    QChar *out = text.data() + at;
    for (const char byte : bytes) {
        *out++ = QLatin1Char(digits[uchar(byte) >> 4]);
        *out++ = QLatin1Char(digits[uchar(byte) & 0xF]);
    }
}

// A value as text for the log: lists in brackets, maps in braces, bytes as
// hex, dates in ISO form. Appended to `text` when there is one; measured into
// `size` either way, so that it can be charged and reserved before it is
// made.
void describeMatroskaValue(const QVariant &value, QString *text, TextSize &size)
{
    const auto append = [text](const auto &piece) {
        if (text)
            text->append(piece);
    };
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        append(QLatin1Char('['));
        size.addAscii(2);
        bool first = true;
        for (const QVariant &item : value.toList()) {
            if (!first) {
                append(QLatin1String(", "));
                size.addAscii(2);
            }
            first = false;
            describeMatroskaValue(item, text, size);
        }
        append(QLatin1Char(']'));
        return;
    }
    case QMetaType::QVariantMap: {
        append(QLatin1Char('{'));
        size.addAscii(2);
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it != map.constBegin()) {
                append(QLatin1String("; "));
                size.addAscii(2);
            }
            append(it.key());
            append(QLatin1String(" = "));
            size.add(it.key());
            size.addAscii(3);
            describeMatroskaValue(it.value(), text, size);
        }
        append(QLatin1Char('}'));
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        size.addAscii(bytes.size() * 2 + 2);
        if (text) {
            text->append(QLatin1Char('<'));
            appendHex(*text, bytes);
            text->append(QLatin1Char('>'));
        }
        return;
    }
    case QMetaType::QString: {
        const QString string = value.toString();
        append(QLatin1Char('"'));
        append(string);
        append(QLatin1Char('"'));
        size.add(string);
        size.addAscii(2);
        return;
    }
    case QMetaType::QDateTime: {
        const QString date = value.toDateTime().toString(Qt::ISODate);
        append(date);
        size.add(date);
        return;
    }
    default: {
        const QString other = value.toString();
        append(other);
        size.add(other);
        return;
    }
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

class MatroskaWalk {
public:
    MatroskaWalk(const std::shared_ptr<VLOpenedFile> &opened)
        : m_file(opened), m_stream(m_file), m_reader(m_stream, m_file, m_file.size(), *opened->budget())
    {
    }

    void run();
    uint64_t position() { return m_file.getFilePointer(); }

private:
    // Reads `element` whole within `parentEnd`. An element of an upper
    // level met while reading is the caller's. One met at this level is
    // libebml's when it placed it in a master, else the caller's too (a
    // damaged size ends the read right after finding it). The walk goes on
    // from the end of the element, so it is not needed.
    VLMatroskaElementReader::Verdict readFully(EbmlElement &element, uint64_t parentEnd, int &upperLevel);
    void logLeftOut(const EbmlElement &element, VLMatroskaElementReader::Verdict verdict);
    void logValue(QLatin1StringView name, const EbmlElement &element);
    bool walkHead();
    void walkSegment(EbmlElement &segment);
    void walkTags(const EbmlElement &tags, uint64_t segmentEnd);
    void logTagChild(EbmlElement &element, uint64_t tagEnd);

    VLEbmlFileCallback m_file;
    EbmlStream m_stream;
    VLMatroskaElementReader m_reader;
    int64_t m_largestLine = 0;
};

VLMatroskaElementReader::Verdict MatroskaWalk::readFully(EbmlElement &element, uint64_t parentEnd, int &upperLevel)
{
    EbmlElement *found = nullptr;
    const VLMatroskaElementReader::Verdict verdict = m_reader.readWhole(element, parentEnd, upperLevel, found);
    if (found && found != &element && (upperLevel > 0 || !holdsMatroskaElement(element, found)))
        delete found;
    return verdict;
}

void MatroskaWalk::logLeftOut(const EbmlElement &element, VLMatroskaElementReader::Verdict verdict)
{
    VLMEDIA_LOG_WARN("The element %s at byte %lld is left out: %s", EBML_NAME(&element),
                     static_cast<long long>(element.GetElementPosition()), VLMatroskaElementReader::reason(verdict));
}

// Logs the element's value, as text, in the line "`name`: value".
// The line is the one copy of the text: made in place, at the size measured
// before, and handed to the log sink as it is. Hex of an attachment takes
// most of it; an attachment may be most of the file.
void MatroskaWalk::logValue(QLatin1StringView name, const EbmlElement &element)
{
    if (!VLMedia::isLogging())
        return;
    const QVariant value = parse(element, 0, &m_reader);
    TextSize size;
    size.addAscii(name.size() + 2);
    describeMatroskaValue(value, nullptr, size);
    // The line in UTF-16, the sink's UTF-8 copy of it and the line it
    // writes from that. Lines are made and logged one at a time, each gone
    // before the next is made: the walk holds the largest of them at most,
    // and each line is charged what it needs beyond the largest before it.
    const int64_t cost = int64_t(size.units) * 2 + int64_t(size.utf8) * 2;
    if (cost > m_largestLine) {
        m_reader.charge(Item::Bytes, cost - m_largestLine);
        m_largestLine = cost;
    }
    QString line;
    line.reserve(size.units);
    line.append(name).append(QLatin1String(": "));
    TextSize made;
    describeMatroskaValue(value, &line, made);
    // The line is made in the file's scope; the sink's copies, like those
    // of every log line, outside it.
    const vl::mp4::CostScope::Suspension suspension;
    VLMedia::log(true, VLLogFlagInfo, 0, __FILE__, __func__, __LINE__, QVariant(),
                 QString(name).append(QLatin1String(": %@")), line);
}

void MatroskaWalk::logTagChild(EbmlElement &element, uint64_t tagEnd)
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
    const VLMatroskaElementReader::Verdict verdict = readFully(element, tagEnd, upperLevel);
    if (verdict != VLMatroskaElementReader::Verdict::Read) {
        logLeftOut(element, verdict);
        return;
    }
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
void MatroskaWalk::walkTags(const EbmlElement &tags, uint64_t segmentEnd)
{
    const uint64_t tagsEnd = std::min(tags.GetElementPosition() + get_element_size(tags), segmentEnd);
    m_file.setFilePointer(int64_t(VLMatroskaElementReader::dataStart(tags)));
    while (position() < tagsEnd) {
        int upperLevel = 0;
        ElementPointer tag(m_reader.findNextElement(EBML_CONTEXT(&tags), upperLevel, tagsEnd - position()));
        if (!tag || upperLevel > 0)
            break;
        VLMEDIA_LOG_INFO("########### Tag");
        // A tag is found, not read: one of unknown size ends after its
        // identifier, and the search goes on from there.
        const uint64_t tagEnd = tag->GetElementPosition() + get_element_size(*tag);
        if (tag->IsMaster()) {
            while (position() < tagEnd) {
                int childLevel = 0;
                ElementPointer child(m_reader.findNextElement(EBML_CONTEXT(tag.get()), childLevel, tagEnd - position()));
                if (!child || childLevel > 0)
                    break;
                logTagChild(*child, std::min(tagEnd, tagsEnd));
                const uint64_t childEnd = child->GetElementPosition() + get_element_size(*child);
                if (childEnd <= child->GetElementPosition())
                    break;
                m_file.setFilePointer(int64_t(childEnd));
            }
        }
        if (tagEnd <= tag->GetElementPosition())
            break;
        m_file.setFilePointer(int64_t(tagEnd));
    }
}

void MatroskaWalk::walkSegment(EbmlElement &segment)
{
    // A segment cut off by the end of the file (a download broken off) is
    // walked as far as the file goes.
    const uint64_t segmentEnd = segment.IsFiniteSize() ? std::min(VLMatroskaElementReader::dataStart(segment) + segment.GetSize(), m_reader.fileSize())
                                                       : m_reader.fileSize();
    int upperLevel = 0;
    ElementPointer child(m_reader.findNextElement(EBML_CONTEXT(&segment), upperLevel, kAnySize));
    while (child && upperLevel <= 0) {
        int childUpper = 0;
        const VLMatroskaElementReader::Verdict verdict = readFully(*child, segmentEnd, childUpper);
        if (verdict != VLMatroskaElementReader::Verdict::Read) {
            logLeftOut(*child, verdict);
            // The walk goes on after it only where its size says it ends
            // inside the segment; otherwise nothing after it can be placed.
            if (!child->IsFiniteSize() || child->GetSize() > segmentEnd - std::min(VLMatroskaElementReader::dataStart(*child), segmentEnd)) {
                m_file.setFilePointer(int64_t(segmentEnd));
                return;
            }
            m_file.setFilePointer(int64_t(VLMatroskaElementReader::dataStart(*child) + child->GetSize()));
            upperLevel = 0;
            child.reset(m_reader.findNextElement(EBML_CONTEXT(&segment), upperLevel, kAnySize));
            continue;
        }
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
            logValue(QLatin1StringView("l1Object"), *child);
        if (is(*child, EBML_ID(KaxTags)))
            walkTags(*child, segmentEnd);

        const uint64_t end = child->GetElementPosition() + get_element_size(*child);
        if (end <= child->GetElementPosition())
            break;
        m_file.setFilePointer(int64_t(end));
        upperLevel = 0;
        child.reset(m_reader.findNextElement(EBML_CONTEXT(&segment), upperLevel, kAnySize));
    }
    // An element of an outer level (the next segment) ends a segment of
    // unknown size: the search for segments starts at it.
    if (child && upperLevel > 0)
        m_file.setFilePointer(int64_t(child->GetElementPosition()));
}

bool MatroskaWalk::walkHead()
{
    ElementPointer head(m_reader.findNextID(EBML_INFO(EbmlHead), 0xFFFFFFFFL));
    if (!head || !is(*head, EBML_ID(EbmlHead))) {
        VLMEDIA_LOG_ERROR("No EBML head found. This file is probably not a Matroska file.");
        return false;
    }
    int upperLevel = 0;
    const VLMatroskaElementReader::Verdict verdict = readFully(*head, m_reader.fileSize(), upperLevel);
    if (verdict != VLMatroskaElementReader::Verdict::Read) {
        logLeftOut(*head, verdict);
        if (!head->IsFiniteSize() || VLMatroskaElementReader::dataStart(*head) + head->GetSize() > m_reader.fileSize())
            return false;
        m_file.setFilePointer(int64_t(VLMatroskaElementReader::dataStart(*head) + head->GetSize()));
        return true;
    }
    logValue(QLatin1StringView("l0Object"), *head);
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
    m_file.setFilePointer(int64_t(head->GetElementPosition() + get_element_size(*head)));
    return true;
}

void MatroskaWalk::run()
{
    if (!walkHead())
        return;
    for (;;) {
        ElementPointer segment(m_reader.findNextID(EBML_INFO(KaxSegment), kAnySize));
        if (!segment)
            break;
        const uint64_t before = position();
        if (!is(*segment, EBML_ID(KaxSegment))) {
            VLMEDIA_LOG_ERROR("Unknown Element. Segment expected.");
            segment->SkipData(m_stream, EBML_CONTEXT(segment.get()));
        } else {
            walkSegment(*segment);
            if (segment->IsFiniteSize())
                m_file.setFilePointer(int64_t(VLMatroskaElementReader::dataStart(*segment) + segment->GetSize()));
        }
        if (position() <= before && !segment->IsFiniteSize())
            break;
    }
}

void walk(const QString &path)
{
    const std::shared_ptr<VLOpenedFile> opened = VLOpenedFile::open(path);
    if (!opened) {
        VLMEDIA_LOG_INFO("Fail!");
        return;
    }
    VLMEDIA_LOG_INFO("OK");
    MatroskaWalk walk(opened);
    // Everything the walk allocates (libebml's and libmatroska's elements
    // and the bytes they read, Qt's values and texts) is charged to the
    // file's budget, and fails past it or past its processor time. The walk's
    // own charges stop it before that, ahead of what libebml would read.
    const std::shared_ptr<vl::mp4::CostBudget> &budget = opened->budget();
    vl::mp4::CostScope::run(budget, [&walk] {
        try {
            walk.run();
        } catch (const VLMatroskaElementReader::BudgetSpent &) {
        }
    });
    if (budget->isSpent()) {
        VLMEDIA_LOG_ERROR("The walk of %@ stops at byte %lld: %@", path, static_cast<long long>(walk.position()),
                          budget->refusal());
        return;
    }
    // Reads of a file that changed fail, which libebml takes for its end:
    // the log says why it ends there.
    if (opened->hasChanged())
        VLMEDIA_LOG_ERROR("The walk of %@ stops at byte %lld: the file %@", path, static_cast<long long>(walk.position()),
                          VLFileFingerprint::describe(opened->verdict()));
}

} // namespace

uint64_t get_element_size(const EbmlElement &element)
{
    const auto *master = dynamic_cast<const EbmlMaster *>(&element);
    if (!master || element.IsFiniteSize())
        return element.HeadSize() + element.GetSize();
    // Only masters of unknown size are gone into, each once, without
    // recursion: a hostile file nests them as deep as it likes.
    struct Frame {
        const EbmlMaster *master;
        size_t next;
        uint64_t end;
    };
    const auto identifierEnd = [](const EbmlElement &e) {
        return e.GetElementPosition() + EBML_ID_LENGTH(static_cast<const EbmlId &>(e));
    };
    std::vector<Frame> frames{{master, 0, identifierEnd(element)}};
    for (;;) {
        Frame &frame = frames.back();
        if (frame.next < frame.master->ListSize()) {
            const EbmlElement *child = (*frame.master)[unsigned(frame.next++)];
            if (!child)
                continue;
            const auto *childMaster = dynamic_cast<const EbmlMaster *>(child);
            if (childMaster && !child->IsFiniteSize())
                frames.push_back({childMaster, 0, identifierEnd(*child)});
            else
                frame.end = std::max(frame.end, child->GetElementPosition() + child->HeadSize() + child->GetSize());
            continue;
        }
        const uint64_t end = frame.end;
        frames.pop_back();
        if (frames.empty())
            return end - element.GetElementPosition();
        frames.back().end = std::max(frames.back().end, end);
    }
}

QVariant VLMetaData::parseElement(const EbmlElement &element)
{
    return parse(element, 0, nullptr);
}

std::shared_ptr<VLMetaData> VLMetaData::initWithMKVURL(const QUrl &url)
{
    // libebml reports some damaged structures by throwing (and memory it
    // cannot get as std::bad_alloc); the walk ends there.
    try {
        walk(url.toLocalFile());
    } catch (...) {
        VLMEDIA_LOG_INFO("Fail!");
    }
    return nullptr;
}
