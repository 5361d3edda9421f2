// Tracks, their properties, samples and edits.

#include "File.h"

#include "BoxFactory.h"
#include "BoxPath.h"
#include "ByteReader.h"
#include "ByteWriter.h"
#include "FilePrivate.h"
#include "FragmentedCopy.h"
#include "GenericBox.h"
#include "Log.h"
#include "Optimizer.h"
#include "boxes/AvcCBox.h"
#include "boxes/ChplBox.h"
#include "boxes/ColrBox.h"
#include "boxes/DataBox.h"
#include "boxes/EsdsBox.h"
#include "boxes/FieldBox.h"
#include "boxes/SampleEntryBox.h"
#include "boxes/StringFullBox.h"
#include "boxes/TableBox.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace vl::mp4 {

namespace {

// Packs three letters into 15 bits, five per letter with the first letter highest, where 'a' is 1
// and 'z' is 26. "eng" gives 5, 14 and 7, so 5 << 10 | 14 << 5 | 7 = 0x15C7. Upper case is
// accepted. A code of another length, or with a character outside a to z, becomes "und" instead of
// an error.
uint16_t packLanguage(const QString &code)
{
    const QByteArray latin = code.toLatin1().toLower();
    if (latin.size() != 3)
        return 0x55C4; // "und"
    uint16_t packed = 0;
    for (char c : latin) {
        if (c < 'a' || c > 'z')
            return 0x55C4;
        packed = uint16_t((packed << 5) | ((c - 0x60) & 0x1F));
    }
    return packed;
}

// The reverse of packLanguage: each five-bit group plus 0x60 is a lowercase letter, so 0x55C4
// splits into 21, 14 and 4 and reads "und". Bit 15 is ignored.
QString unpackLanguage(uint16_t packed)
{
    if (packed == 0 || packed == 0x7FFF)
        return QStringLiteral("und");
    // QuickTime Macintosh language codes are below 0x400; only ISO codes are read.
    if (packed < 0x400)
        return QStringLiteral("und");
    const char text[3] = {char(((packed >> 10) & 0x1F) + 0x60), char(((packed >> 5) & 0x1F) + 0x60),
                          char((packed & 0x1F) + 0x60)};
    return QString::fromLatin1(text, 3);
}

// Accepts exactly two parts, as in "tref.chap", with the first in any case, and hands back the
// second as a box type. A type of zero counts as failure, so callers may use *type only after
// true.
bool splitReferencePath(const QString &path, FourCC *type)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() != 2 || parts[0].compare(QLatin1String("tref"), Qt::CaseInsensitive) != 0)
        return false;
    *type = fourCCFromString(parts[1]);
    return *type != 0;
}

std::unique_ptr<SampleEntryBox> visualEntry(FourCC type, uint16_t width, uint16_t height)
{
    auto entry = std::make_unique<SampleEntryBox>(type);
    FieldSet &f = entry->fields();
    // Index 1 is the single "url " entry that addTrack puts into dref.
    f.setInteger("dataReferenceIndex", 1);
    f.setInteger("width", width);
    f.setInteger("height", height);
    // 72 dots per inch in 16.16 fixed point: 0x48 is 72.
    f.setInteger("hResolution", 0x00480000);
    f.setInteger("vResolution", 0x00480000);
    f.setInteger("frameCount", 1);
    f.setInteger("depth", 0x18);
    f.setInteger("colorTableId", 0xFFFF);
    return entry;
}

// The sample rate goes into the "timeScale" field as 16.16, so 48000 (0xBB80) is stored as
// 0xBB800000, while 96000 is stored as 0.
std::unique_ptr<SampleEntryBox> audioEntry(FourCC type, uint32_t sampleRate, uint16_t channels)
{
    auto entry = std::make_unique<SampleEntryBox>(type);
    FieldSet &f = entry->fields();
    f.setInteger("dataReferenceIndex", 1);
    f.setInteger("channels", channels);
    f.setInteger("sampleSize", 16);
    // Rates above 65535 do not fit 16.16; the media time scale carries them.
    f.setInteger("timeScale", sampleRate <= 0xFFFF ? uint64_t(sampleRate) << 16 : 0);
    return entry;
}

// Visual tracks also carry their display size in the track header, in 16.16.
TrackId addVisualTrack(File::Private &p, FourCC handler, uint32_t timeScale, uint64_t sampleDuration,
                       std::unique_ptr<SampleEntryBox> entry, uint16_t width, uint16_t height)
{
    // The entry's ownership passes to addTrack, which records the reason itself when it returns
    // null.
    Track *track = p.addTrack(handler, timeScale, sampleDuration, std::move(entry));
    if (!track)
        return invalidTrackId;
    auto *tkhd = fieldBox(track->trak, fourCC("tkhd"));
    // addTrack has just put a tkhd into this trak, so the pointer is used unchecked. The cast
    // widens before the shift: 1920 becomes 0x07800000, and widths from 0x8000 up would overflow
    // an int.
    tkhd->fields().setInteger("width", uint64_t(width) << 16);
    tkhd->fields().setInteger("height", uint64_t(height) << 16);
    return track->id;
}

} // namespace

// Takes the larger of the header's nextTrackId and one more than the highest id in use, so a
// header that lags behind cannot produce a duplicate. With nextTrackId 2 and tracks 1 and 5 the
// result is 6, and 7 is stored back.
TrackId File::Private::allocateTrackId()
{
    auto *header = dynamic_cast<FieldBox *>(mvhd());
    TrackId id = header ? TrackId(header->fields().integer("nextTrackId")) : 1;
    for (const auto &track : tracks)
        id = std::max<TrackId>(id, track->id + 1);
    // Zero is not a valid track id, and 0xFFFFFFFF would leave no following id to store in the
    // 32-bit header field.
    if (id == 0 || id == 0xFFFFFFFF)
        return invalidTrackId;
    // Since the stored value does not go down when deleteTrack runs, the id of a deleted track is
    // not handed out again while the movie has a header.
    if (header)
        header->fields().setInteger("nextTrackId", id + 1);
    return id;
}

// Checks the arguments, builds the complete trak tree apart from the movie, then inserts it into
// moov and registers a Track for it. It takes over the sample entry; the returned pointer belongs
// to the tracks list and lasts until deleteTrack. On failure it records the reason and returns
// null.
Track *File::Private::addTrack(FourCC handler, uint32_t timeScale, uint64_t sampleDuration, std::unique_ptr<Box> sampleEntry)
{
    if (mode == Mode::Read || !moov) {
        fail(Result::ReadOnly, QStringLiteral("the file is not open for writing"));
        return nullptr;
    }
    // Besides making times meaningless, a zero scale would give writeSample a chunk threshold of
    // zero and end a chunk after each sample.
    if (timeScale == 0) {
        fail(Result::InvalidArgument, QStringLiteral("a track needs a time scale"));
        return nullptr;
    }
    const TrackId id = allocateTrackId();
    if (id == invalidTrackId) {
        fail(Result::InvalidArgument, QStringLiteral("no track id left"));
        return nullptr;
    }
    auto trak = std::make_unique<ContainerBox>(fourCC("trak"));
    auto tkhd = std::make_unique<FieldBox>(fourCC("tkhd"));
    // Flag 1 means enabled and flag 2 means used in the movie. Text tracks get 2 alone, so players
    // do not present a chapter track as a track of its own.
    tkhd->setFlags(handler == fourCC("text") ? 2 : 3);
    tkhd->fields().setInteger("trackId", id);
    tkhd->fields().setBytes("matrix", identityMatrix);
    // 1.0 in 8.8 fixed point, set for sound alone.
    if (handler == fourCC("soun"))
        tkhd->fields().setInteger("volume", 0x0100);
    trak->addChild(std::move(tkhd));
    auto mdia = std::make_unique<ContainerBox>(fourCC("mdia"));
    auto mdhd = std::make_unique<FieldBox>(fourCC("mdhd"));
    mdhd->fields().setInteger("timeScale", timeScale);
    // 0x55C4 is "und" in the form packLanguage makes; setTrackLanguage replaces it later.
    mdhd->fields().setInteger("language", 0x55C4);
    mdia->addChild(std::move(mdhd));
    auto hdlr = std::make_unique<FieldBox>(fourCC("hdlr"));
    hdlr->fields().setInteger("handlerType", handler);
    QByteArray handlerName = handler == fourCC("vide")   ? "VideoHandler"
        : handler == fourCC("soun")                      ? "SoundHandler"
        : handler == fourCC("sbtl")                      ? "SubtitleHandler"
                                                         : "TextHandler";
    // The handler name is stored as a zero-terminated string at the end of hdlr.
    hdlr->setRest(handlerName + '\0');
    mdia->addChild(std::move(hdlr));
    auto minf = std::make_unique<ContainerBox>(fourCC("minf"));
    // The media information header depends on the handler: vmhd for video, smhd for sound, gmhd
    // for text, and nmhd for the rest, such as the "sbtl" of subtitle tracks.
    if (handler == fourCC("vide")) {
        auto vmhd = std::make_unique<FieldBox>(fourCC("vmhd"));
        // The file format requires flag 1 in vmhd.
        vmhd->setFlags(1);
        minf->addChild(std::move(vmhd));
    } else if (handler == fourCC("soun")) {
        minf->addChild(std::make_unique<FieldBox>(fourCC("smhd")));
    } else if (handler == fourCC("text")) {
        auto gmhd = std::make_unique<ContainerBox>(fourCC("gmhd"));
        auto gmin = std::make_unique<FieldBox>(fourCC("gmin"));
        gmin->fields().setInteger("graphicsMode", 0x40);
        gmin->fields().setBytes("opColor", QByteArray::fromHex("800080008000"));
        gmhd->addChild(std::move(gmin));
        // QuickTime's text media information, as QuickTime writes it for chapter tracks.
        gmhd->addChild(rawBox(fourCC("text"), QByteArray::fromHex("000100000000000000000000000000000001000000000000000000000000000040000000")));
        minf->addChild(std::move(gmhd));
    } else {
        minf->addChild(std::make_unique<FieldBox>(fourCC("nmhd")));
    }
    auto dinf = std::make_unique<ContainerBox>(fourCC("dinf"));
    auto dref = std::make_unique<ContainerBox>(fourCC("dref"), ContainerBox::Prefix::FullCounted);
    auto url = std::make_unique<FieldBox>(fourCC("url "));
    // Flag 1 says that the media data is in this same file, so the entry carries no location.
    url->setFlags(1);
    dref->addChild(std::move(url));
    dinf->addChild(std::move(dref));
    minf->addChild(std::move(dinf));
    auto stblBox = std::make_unique<ContainerBox>(fourCC("stbl"));
    auto stsd = std::make_unique<ContainerBox>(fourCC("stsd"), ContainerBox::Prefix::FullCounted);
    // The entry becomes child 0 of stsd, the one trackMediaDataName reports.
    stsd->addChild(std::move(sampleEntry));
    stblBox->addChild(std::move(stsd));
    minf->addChild(std::move(stblBox));
    mdia->addChild(std::move(minf));
    trak->addChild(std::move(mdia));

    // Tracks stay together after mvhd/iods and before udta and the rest.
    size_t position = 0;
    // The last mvhd, iods or trak decides: with mvhd, iods, trak, udta the new track goes to index
    // 3, just before udta. With none of them it goes first.
    for (size_t i = 0; i < moov->children().size(); ++i) {
        const FourCC t = moov->children()[i]->type();
        if (t == fourCC("mvhd") || t == fourCC("iods") || t == fourCC("trak"))
            position = i + 1;
    }
    // moov owns the tree from here on; the Track keeps a plain pointer into it, so deleteTrack has
    // to drop both together.
    auto *inserted = moov->insertChild(position, std::move(trak))->asContainer();
    auto track = std::make_unique<Track>();
    track->trak = inserted;
    track->id = id;
    track->isNew = true;
    track->timeScale = timeScale;
    // writeSample falls back to this value when it is given invalidDuration, so on a track without
    // a fixed duration such samples get a duration of 0.
    track->fixedSampleDuration = sampleDuration == invalidDuration ? 0 : sampleDuration;
    tracks.push_back(std::move(track));
    Track *result = tracks.back().get();
    // No samples are recorded yet. finishTracks calls writeTables again once they are, and chooses
    // there between 32-bit and 64-bit chunk offsets.
    result->writeTables(false);
    return result;
}

uint32_t File::trackCount() const { return uint32_t(d->tracks.size()); }

// The index is zero-based and counts just the tracks of the wanted type; an empty type matches all
// tracks. With tracks vide, soun, soun, index 1 and "soun" finds the third track.
TrackId File::findTrackId(uint16_t index, const QByteArray &type) const
{
    uint16_t seen = 0;
    for (const auto &track : d->tracks) {
        if (!type.isEmpty() && trackType(track->id).compare(type, Qt::CaseInsensitive) != 0)
            continue;
        // The comparison uses the count before the increment, so the first match answers index 0.
        if (seen++ == index)
            return track->id;
    }
    return invalidTrackId;
}

// Returns the handler's four characters, such as "vide" or "soun", or an empty array if the track
// or its hdlr is missing.
QByteArray File::trackType(TrackId id) const
{
    Track *track = d->track(id);
    auto *hdlr = track ? dynamic_cast<FieldBox *>(BoxPath::findBox(track->trak, QStringLiteral("mdia.hdlr"))) : nullptr;
    if (!hdlr)
        return {};
    return fourCCToString(FourCC(hdlr->fields().integer("handlerType"))).toLatin1();
}

// Names the format by the type of the first sample entry, such as "avc1"; further entries are not
// looked at.
QByteArray File::trackMediaDataName(TrackId id) const
{
    Track *track = d->track(id);
    ContainerBox *table = d->stbl(track);
    ContainerBox *stsd = table ? table->childContainer(fourCC("stsd")) : nullptr;
    Box *entry = stsd ? stsd->child(0) : nullptr;
    return entry ? fourCCToString(entry->type()).toLatin1() : QByteArray();
}

uint32_t File::trackTimeScale(TrackId id) const
{
    Track *track = d->track(id);
    return track ? track->timeScale : 0;
}

// The result is in the track's own time scale, and 0 for an unknown track.
uint64_t File::trackDuration(TrackId id) const
{
    Track *track = d->track(id);
    if (!track)
        return 0;
    // While samples are being written the running total is in the Track; mdhd receives it in
    // finishTracks, so reading the box earlier would give an outdated value.
    if (track->isNew)
        return track->mediaDuration;
    auto *mdhd = dynamic_cast<FieldBox *>(BoxPath::findBox(track->trak, QStringLiteral("mdia.mdhd")));
    return mdhd ? mdhd->fields().integer("duration") : 0;
}

uint32_t File::trackSampleCount(TrackId id) const
{
    Track *track = d->track(id);
    if (!track)
        return 0;
    // A new track has one recorded size per written sample, including samples still waiting in its
    // chunk buffer.
    if (track->isNew)
        return uint32_t(track->sizes.size());
    return track->index().sampleCount;
}

// For example, 180000 units on a track with time scale 90000 become 2000 when the target scale is
// 1000.
uint64_t File::convertFromTrackDuration(TrackId id, uint64_t duration, uint32_t timeScale) const
{
    return rescale(duration, trackTimeScale(id), timeScale);
}

// Reports the stored header value and reserves nothing. allocateTrackId may pick a higher id if an
// existing track already reaches past it.
TrackId File::nextTrackId() const
{
    auto *header = dynamic_cast<FieldBox *>(d->mvhd());
    return header ? TrackId(header->fields().integer("nextTrackId")) : invalidTrackId;
}

bool File::haveTrackAtom(TrackId id, const QString &path) const
{
    Track *track = d->track(id);
    if (!track)
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(track->trak, path);
    // A path that ends in a property, such as "mdia.mdhd.duration", resolves to a box plus a
    // property name and is answered with false: the path must name the box itself.
    return r.box && r.property.isEmpty();
}

namespace {

// The lookup behind the typed getters. The path is relative to the trak and must end in a
// property; a path to a bare box fails.
bool getTrackProperty(File::Private &p, TrackId id, const QString &path, PropertyValue *value)
{
    Track *track = p.track(id);
    if (!track)
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(track->trak, path);
    return r.box && !r.property.isEmpty() && r.box->getProperty(r.property, value);
}

// The write path shared by the public typed setters, which is why the check for read mode is made
// here and not in each of them.
bool setTrackProperty(File::Private &p, TrackId id, const QString &path, const PropertyValue &value)
{
    Track *track = p.track(id);
    if (!track || p.mode == File::Private::Mode::Read)
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(track->trak, path);
    return r.box && !r.property.isEmpty() && r.box->setProperty(r.property, value);
}

// The getters differ only by the kinds they accept and the field they read.
template <typename T>
bool getTrackValue(File::Private &p, TrackId id, const QString &path, PropertyValue::Kind kind,
                   PropertyValue::Kind alsoAccepted, T PropertyValue::*field, T *value)
{
    // The value is read into a local first, so the caller's variable keeps its content when the
    // property is missing or of the wrong kind.
    PropertyValue v;
    if (!getTrackProperty(p, id, path, &v) || (v.kind != kind && v.kind != alsoAccepted))
        return false;
    *value = v.*field;
    return true;
}

} // namespace

// Passing the same kind twice means that no second kind is accepted.
bool File::getTrackIntegerProperty(TrackId id, const QString &path, int64_t *value) const
{
    return getTrackValue(*d, id, path, PropertyValue::Integer, PropertyValue::Integer, &PropertyValue::integer, value);
}

bool File::setTrackIntegerProperty(TrackId id, const QString &path, int64_t value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromInteger(value));
}

// Integer properties are accepted as well, and their value is then taken from the real field.
bool File::getTrackFloatProperty(TrackId id, const QString &path, double *value) const
{
    return getTrackValue(*d, id, path, PropertyValue::Float, PropertyValue::Integer, &PropertyValue::real, value);
}

bool File::setTrackFloatProperty(TrackId id, const QString &path, double value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromFloat(value));
}

bool File::getTrackStringProperty(TrackId id, const QString &path, QByteArray *value) const
{
    return getTrackValue(*d, id, path, PropertyValue::String, PropertyValue::String, &PropertyValue::bytes, value);
}

bool File::setTrackStringProperty(TrackId id, const QString &path, const QByteArray &value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromString(value));
}

// Strings are accepted here because both kinds keep their data in the bytes field. The reverse
// does not hold: getTrackStringProperty refuses a property of kind Bytes.
bool File::getTrackBytesProperty(TrackId id, const QString &path, QByteArray *value) const
{
    return getTrackValue(*d, id, path, PropertyValue::Bytes, PropertyValue::String, &PropertyValue::bytes, value);
}

bool File::setTrackBytesProperty(TrackId id, const QString &path, const QByteArray &value)
{
    return setTrackProperty(*d, id, path, PropertyValue::fromBytes(value));
}

QByteArray File::trackName(TrackId id) const
{
    Track *track = d->track(id);
    auto *name = track ? dynamic_cast<GenericBox *>(BoxPath::findBox(track->trak, QStringLiteral("udta.name"))) : nullptr;
    return name ? name->content() : QByteArray();
}

// The name is stored as the raw content of udta.name, without length or terminator, which is how
// trackName reads it back. An empty name leaves an empty box, not a missing one.
bool File::setTrackName(TrackId id, const QByteArray &name)
{
    Track *track = d->track(id);
    if (!track || !isWritable())
        return false;
    auto *udta = dynamic_cast<ContainerBox *>(BoxPath::findBox(track->trak, QStringLiteral("udta"), true));
    if (!udta)
        return false;
    // Old names go first, so that the track ends up with a single name box.
    udta->removeChildren(fourCC("name"));
    udta->addChild(rawBox(fourCC("name"), name));
    return true;
}

// A track that is unknown or has no readable language property also answers "und".
QString File::trackLanguage(TrackId id) const
{
    int64_t packed = 0;
    if (!getTrackIntegerProperty(id, QStringLiteral("mdia.mdhd.language"), &packed))
        return QStringLiteral("und");
    return unpackLanguage(uint16_t(packed));
}

// An unusable code is not an error: "english" has seven letters, so packLanguage turns it into
// "und" and that is stored.
bool File::setTrackLanguage(TrackId id, const QString &code)
{
    return setTrackIntegerProperty(id, QStringLiteral("mdia.mdhd.language"), packLanguage(code));
}

// Works on the first sample entry and replaces an existing pasp, so repeated calls do not pile up
// boxes. The two numbers form a ratio: 4 and 3 mean pixels a third wider than high.
bool File::addPixelAspectRatio(TrackId id, uint32_t hSpacing, uint32_t vSpacing)
{
    SampleEntryBox *entry = d->firstSampleEntry(d->track(id));
    if (!entry || !isWritable())
        return false;
    entry->removeChildren(fourCC("pasp"));
    auto pasp = std::make_unique<FieldBox>(fourCC("pasp"));
    pasp->fields().setInteger("hSpacing", hSpacing);
    pasp->fields().setInteger("vSpacing", vSpacing);
    entry->addChild(std::move(pasp));
    return true;
}

bool File::addColr(TrackId id, uint16_t primaries, uint16_t transfer, uint16_t matrix, bool fullRange)
{
    SampleEntryBox *entry = d->firstSampleEntry(d->track(id));
    if (!entry || !isWritable())
        return false;
    entry->removeChildren(fourCC("colr"));
    auto colr = std::make_unique<ColrBox>();
    // With the type "nclx" the colours are described by the three index numbers and the range flag
    // below, not by an embedded profile.
    colr->colorParameterType = fourCC("nclx");
    colr->primariesIndex = primaries;
    colr->transferFunctionIndex = transfer;
    colr->matrixIndex = matrix;
    colr->fullRange = fullRange;
    entry->addChild(std::move(colr));
    return true;
}

// Lists the target ids in stored order. An unknown track, a missing tref and a type without
// entries all give an empty list.
std::vector<TrackId> File::trackReferences(TrackId id, const QByteArray &type) const
{
    std::vector<TrackId> ids;
    Track *track = d->track(id);
    ContainerBox *tref = track ? track->trak->childContainer(fourCC("tref")) : nullptr;
    auto *table = tref ? dynamic_cast<TableBox *>(tref->child(fourCCFromBytes(type))) : nullptr;
    if (table) {
        for (size_t i = 0; i < table->entryCount(); ++i)
            ids.push_back(TrackId(table->value(i, 0)));
    }
    return ids;
}

// The reference is stored in the owner's trak and points to the target. The target id is merely
// checked against invalidTrackId, not looked up among the tracks.
bool File::addTrackReference(const QString &referencePath, TrackId target, TrackId owner)
{
    FourCC type = 0;
    Track *track = d->track(owner);
    if (!track || target == invalidTrackId || !isWritable() || !splitReferencePath(referencePath, &type))
        return false;
    ContainerBox *tref = track->trak->childContainer(fourCC("tref"));
    if (!tref) {
        // tref follows tkhd (and edts) as QuickTime expects.
        size_t position = 0;
        // The position is one past the last tkhd or edts: with tkhd, edts, mdia the tref goes to
        // index 2.
        for (size_t i = 0; i < track->trak->children().size(); ++i) {
            const FourCC t = track->trak->children()[i]->type();
            if (t == fourCC("tkhd") || t == fourCC("edts"))
                position = i + 1;
        }
        tref = track->trak->insertChild(position, std::make_unique<ContainerBox>(fourCC("tref")))->asContainer();
    }
    auto *table = dynamic_cast<TableBox *>(tref->child(type));
    if (!table)
        table = static_cast<TableBox *>(tref->addChild(std::make_unique<TableBox>(type, fourCC("tref"))));
    // A target that is already listed counts as success, so repeating a call does not add a second
    // entry.
    for (size_t i = 0; i < table->entryCount(); ++i) {
        if (TrackId(table->value(i, 0)) == target)
            return true;
    }
    table->append({target});
    return true;
}

// Removes the owner's references of one type and leaves the other types alone. Having nothing to
// remove is success.
bool File::removeAllTrackReferences(const QString &referencePath, TrackId owner)
{
    FourCC type = 0;
    Track *track = d->track(owner);
    if (!track || !isWritable() || !splitReferencePath(referencePath, &type))
        return false;
    ContainerBox *tref = track->trak->childContainer(fourCC("tref"));
    if (!tref)
        return true;
    tref->removeChildren(type);
    // An empty tref is not kept. takeChild hands over ownership, and dropping its result destroys
    // the box.
    if (tref->children().empty())
        track->trak->takeChild(tref);
    return true;
}

// Creates the track with an avcC that has no parameter sets yet; addH264SequenceParameterSet and
// addH264PictureParameterSet fill them in afterwards.
TrackId File::addH264VideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height,
                                uint8_t profile, uint8_t profileCompatibility, uint8_t level, uint8_t lengthSizeMinusOne)
{
    auto entry = visualEntry(fourCC("avc1"), width, height);
    auto avcC = std::make_unique<AvcCBox>();
    avcC->profile = profile;
    avcC->profileCompatibility = profileCompatibility;
    avcC->level = level;
    // The upper six bits are reserved and set to one; the low two hold the size of the NAL length
    // prefix less one. A value of 3, for four-byte lengths, gives 0xFF.
    avcC->lengthSizeByte = uint8_t(0xFC | (lengthSizeMinusOne & 3));
    entry->addChild(std::move(avcC));
    return addVisualTrack(*d, fourCC("vide"), timeScale, sampleDuration, std::move(entry), width, height);
}

// Shared by the two public functions below, with `sequence` choosing the list. A set that is
// already present is not added twice and still returns true.
static bool addParameterSet(File::Private &p, TrackId id, const QByteArray &nal, bool sequence)
{
    SampleEntryBox *entry = p.firstSampleEntry(p.track(id));
    auto *avcC = entry ? dynamic_cast<AvcCBox *>(entry->child(fourCC("avcC"))) : nullptr;
    // The limit of 0xFFFF bytes comes from avcC, which stores the length of each set in 16 bits.
    if (!avcC || nal.isEmpty() || nal.size() > 0xFFFF || p.mode == File::Private::Mode::Read)
        return false;
    QList<QByteArray> &list = sequence ? avcC->sequenceParameterSets : avcC->pictureParameterSets;
    if (!list.contains(nal))
        list << nal;
    return true;
}

bool File::addH264SequenceParameterSet(TrackId id, const QByteArray &nal) { return addParameterSet(*d, id, nal, true); }
bool File::addH264PictureParameterSet(TrackId id, const QByteArray &nal) { return addParameterSet(*d, id, nal, false); }

TrackId File::addHEVCVideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height, const QByteArray &hvcC)
{
    auto entry = visualEntry(fourCC("hvc1"), width, height);
    // The decoder configuration is stored as the caller built it, so the parameter sets have to be
    // in it already.
    entry->addChild(rawBox(fourCC("hvcC"), hvcC));
    return addVisualTrack(*d, fourCC("vide"), timeScale, sampleDuration, std::move(entry), width, height);
}

// The time scale doubles as the sample rate. The entry says two channels whatever the stream has;
// for AAC, decoders take the real layout from the configuration given to setTrackESConfiguration.
TrackId File::addAudioTrack(uint32_t timeScale, uint64_t sampleDuration, uint8_t audioType)
{
    auto entry = audioEntry(fourCC("mp4a"), timeScale, 2);
    auto esds = std::make_unique<EsdsBox>();
    esds->objectTypeId = audioType;
    // Stream type 5 is audio in MPEG-4 Systems.
    esds->streamType = 5;
    // The members were assigned directly, so the box has to be told of the change; finishTracks
    // does the same after filling in the bitrates.
    esds->markChanged();
    entry->addChild(std::move(esds));
    Track *track = d->addTrack(fourCC("soun"), timeScale, sampleDuration, std::move(entry));
    return track ? track->id : invalidTrackId;
}

bool File::setTrackESConfiguration(TrackId id, const QByteArray &config)
{
    SampleEntryBox *entry = d->firstSampleEntry(d->track(id));
    auto *esds = entry ? dynamic_cast<EsdsBox *>(entry->child(fourCC("esds"))) : nullptr;
    if (!esds || !isWritable())
        return false;
    esds->decoderSpecificInfo = config;
    esds->markChanged();
    return true;
}

namespace {
// The table is indexed by acmod, the AC-3 channel mode, and leaves out the low-frequency channel.
// Mode 7 has 5 channels, or 6 with lfeon; mode 0 is two separate mono channels and therefore
// counts 2.
uint16_t ac3Channels(uint8_t acmod, uint8_t lfeon)
{
    static const uint8_t channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    return uint16_t(channels[acmod & 7] + (lfeon ? 1 : 0));
}
} // namespace

TrackId File::addAC3AudioTrack(uint32_t sampleRate, uint8_t fscod, uint8_t bsid, uint8_t bsmod, uint8_t acmod,
                               uint8_t lfeon, uint8_t bitRateCode)
{
    auto entry = audioEntry(fourCC("ac-3"), sampleRate, ac3Channels(acmod, lfeon));
    // Packs 19 bits from the top of a 24-bit value, leaving the low five reserved bits zero. With
    // fscod 0, bsid 8, bsmod 0, acmod 7, lfeon 1 and bitRateCode 15 the value is 0x103DE0. The
    // masks keep an oversized argument out of its neighbours' bits.
    const uint32_t bits = (uint32_t(fscod & 3) << 22) | (uint32_t(bsid & 0x1F) << 17) | (uint32_t(bsmod & 7) << 14)
        | (uint32_t(acmod & 7) << 11) | (uint32_t(lfeon & 1) << 10) | (uint32_t(bitRateCode & 0x1F) << 5);
    const char dac3[3] = {char(bits >> 16), char(bits >> 8), char(bits)};
    entry->addChild(rawBox(fourCC("dac3"), QByteArray(dac3, 3)));
    // An AC-3 frame holds 1536 samples, and the time scale is the sample rate, so each frame lasts
    // 1536 units: 32 ms at 48000.
    Track *track = d->addTrack(fourCC("soun"), sampleRate, 1536, std::move(entry));
    return track ? track->id : invalidTrackId;
}

TrackId File::addEAC3AudioTrack(uint32_t sampleRate, const QByteArray &dec3)
{
    // Stereo is assumed when dec3 is too short to hold its fourth byte. That byte has acmod in
    // bits 3 to 1 and lfeon in bit 0: 0x0F means mode 7 with lfeon, so 6 channels.
    uint16_t channels = 2;
    // The first independent substream's acmod and lfeon give the channel count.
    if (dec3.size() >= 4)
        channels = ac3Channels(uint8_t((uint8_t(dec3[3]) >> 1) & 7), uint8_t(dec3[3]) & 1);
    auto entry = audioEntry(fourCC("ec-3"), sampleRate, channels);
    entry->addChild(rawBox(fourCC("dec3"), dec3));
    Track *track = d->addTrack(fourCC("soun"), sampleRate, 1536, std::move(entry));
    return track ? track->id : invalidTrackId;
}

TrackId File::addSubtitleTrack(uint32_t timeScale, uint16_t width, uint16_t height)
{
    auto entry = std::make_unique<SampleEntryBox>(fourCC("tx3g"));
    FieldSet &f = entry->fields();
    f.setInteger("dataReferenceIndex", 1);
    f.setInteger("horizontalJustification", 1);
    // 0xFF is -1 in this signed byte, which places the text at the bottom; the horizontal value 1
    // centres it.
    f.setInteger("verticalJustification", 0xFF);
    f.setInteger("bgColorAlpha", 0xFF);
    // Top and left are not set here; bottom and right make the default text box as large as the
    // track.
    f.setInteger("defTextBoxBottom", height);
    f.setInteger("defTextBoxRight", width);
    f.setInteger("fontID", 1);
    f.setInteger("fontSize", 24);
    // The default text colour is opaque white.
    for (const char *name : {"fontColorRed", "fontColorGreen", "fontColorBlue", "fontColorAlpha"})
        f.setInteger(name, 0xFF);
    // Font table: one entry, id 1, "Sans-Serif".
    entry->addChild(rawBox(fourCC("ftab"), QByteArray::fromHex("000100010A") + "Sans-Serif"));
    // Subtitles have no fixed duration, so the default is 0 and the caller passes one with each
    // sample.
    return addVisualTrack(*d, fourCC("sbtl"), timeScale, 0, std::move(entry), width, height);
}

TrackId File::addJpegVideoTrack(uint32_t timeScale, uint64_t sampleDuration, uint16_t width, uint16_t height)
{
    auto entry = visualEntry(fourCC("jpeg"), width, height);
    return addVisualTrack(*d, fourCC("vide"), timeScale, sampleDuration, std::move(entry), width, height);
}

// Makes a text track and links it from the given track with a "chap" reference, which is how
// QuickTime players find chapter titles.
TrackId File::addChapterTextTrack(TrackId referenceTrack, uint32_t timeScale)
{
    Track *reference = d->track(referenceTrack);
    if (!reference) {
        d->fail(Result::NotFound, QStringLiteral("no track %1").arg(referenceTrack));
        return invalidTrackId;
    }
    // Zero means the chapters use the time scale of the track they belong to.
    if (timeScale == 0)
        timeScale = reference->timeScale;
    auto entry = std::make_unique<SampleEntryBox>(fourCC("text"));
    entry->fields().setInteger("dataReferenceIndex", 1);
    entry->fields().setInteger("textJustification", 1);
    entry->setExtension(QByteArray(1, '\0'));
    Track *track = d->addTrack(fourCC("text"), timeScale, 0, std::move(entry));
    if (!track)
        return invalidTrackId;
    // The order of the ids matters: the referenced track owns the tref, and the new text track is
    // its target.
    addTrackReference(QStringLiteral("tref.chap"), track->id, referenceTrack);
    return track->id;
}

// Removes the track's structure from the movie. Sample data already in the file is not touched.
bool File::deleteTrack(TrackId id)
{
    Track *track = d->track(id);
    if (!track || !isWritable())
        return false;
    // The trak goes first because its address is read from the Track, which the next line
    // destroys.
    d->moov->takeChild(track->trak);
    std::erase_if(d->tracks, [track](const std::unique_ptr<Track> &t) { return t.get() == track; });
    return true;
}

bool File::writeSample(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration, int64_t renderingOffset, bool isSync)
{
    // std::nullopt records that nothing is known about the sample's dependencies, which differs
    // from passing flags of 0.
    return d->writeSample(id, data, size, duration, renderingOffset, isSync, std::nullopt);
}

bool File::writeSampleDependency(TrackId id, const uint8_t *data, uint32_t size, uint64_t duration,
                                 int64_t renderingOffset, bool isSync, uint8_t dependencyFlags)
{
    return d->writeSample(id, data, size, duration, renderingOffset, isSync, dependencyFlags);
}

// Sample ids start at 1. Both outputs are optional: with a null `data` this is a pure lookup of
// the sample's position and timing.
bool File::readSample(TrackId id, uint32_t sampleId, QByteArray *data, SampleInfo *info) const
{
    Track *track = d->track(id);
    // Samples of a track made in this session are refused; some of them may still be in the chunk
    // buffer and not in the file.
    if (!track || track->isNew || sampleId == 0)
        return false;
    const Track::Index &index = track->index();
    if (sampleId > index.sampleCount)
        return false;
    const SampleInfo sample = index.sample(sampleId - 1);
    // Filled before the data is read, so `info` can be valid even when the call then returns
    // false.
    if (info)
        *info = sample;
    if (data) {
        // Sizes and offsets come from the file and are checked before memory is reserved. The
        // subtraction avoids an overflowing sum: in a file of 1000 bytes, a sample at 900 with
        // size 200 fails because 200 is more than the 100 left.
        if (sample.fileOffset > uint64_t(d->io.size()) || sample.size > uint64_t(d->io.size()) - sample.fileOffset)
            return false;
        data->resize(qsizetype(sample.size));
        if (!d->io.readAt(int64_t(sample.fileOffset), data->data(), size_t(data->size())))
            return false;
    }
    return true;
}

// The duration is in the track's time scale and sets when writeSample ends a chunk; without it a
// chunk ends after one second. At scale 90000, 45000 means half a second. Zero is refused, as it
// would end a chunk at each sample.
bool File::setTrackDurationPerChunk(TrackId id, uint64_t duration)
{
    Track *track = d->track(id);
    if (!track || duration == 0)
        return false;
    track->durationPerChunk = duration;
    track->durationPerChunkSet = true;
    return true;
}

// Returns false while the one-second default is in use, so true means that a value was set
// explicitly.
bool File::getTrackDurationPerChunk(TrackId id, uint64_t *duration) const
{
    Track *track = d->track(id);
    if (!track || !track->durationPerChunkSet)
        return false;
    *duration = track->durationPerChunk;
    return true;
}

// Adds one row of duration, media start, rate and rate fraction. The duration is in the movie's
// time scale, as trackMovieDuration sums it, while the media start is in the track's. A valid
// editId inserts before that edit and is returned; otherwise the row is appended and its one-based
// number returned.
EditId File::addTrackEdit(TrackId id, EditId editId, int64_t mediaStart, uint64_t duration, bool dwell)
{
    Track *track = d->track(id);
    if (!track || !isWritable())
        return invalidEditId;
    auto *edts = dynamic_cast<ContainerBox *>(BoxPath::findBox(track->trak, QStringLiteral("edts"), true));
    if (!edts)
        return invalidEditId;
    auto *elst = dynamic_cast<TableBox *>(edts->child(fourCC("elst")));
    if (!elst) {
        // edts follows tkhd.
        track->trak->takeChild(edts).release();
        size_t position = 0;
        for (size_t i = 0; i < track->trak->children().size(); ++i) {
            if (track->trak->children()[i]->type() == fourCC("tkhd"))
                position = i + 1;
        }
        // takeChild gave up ownership through release() above, and the pointer is wrapped again
        // here, so the box is moved and not copied.
        track->trak->insertChild(position, std::unique_ptr<Box>(edts));
        elst = static_cast<TableBox *>(edts->addChild(std::make_unique<TableBox>(fourCC("elst"))));
    }
    // A version 0 list has 32-bit fields, unsigned for the duration and signed for the media
    // start. A start of -1 marks an empty edit and fits, so it does not force the wide form.
    const bool wide = duration > 0xFFFFFFFFull || mediaStart > 0x7FFFFFFF || mediaStart < -1;
    if (wide && elst->version() == 0) {
        // The version applies to the whole box, so one wide edit widens all rows. The values are
        // copied out and put back so that the existing edits survive the change of version.
        std::vector<int64_t> values = elst->rawValues();
        elst->setVersion(1);
        elst->rawValues() = values;
    }
    // Rate 0 holds the frame at the media start for the whole duration; rate 1 plays normally.
    const int64_t rate = dwell ? 0 : 1;
    const size_t count = elst->entryCount();
    if (editId == invalidEditId || editId > count) {
        elst->append({int64_t(duration), mediaStart, rate, 0});
        return EditId(elst->entryCount());
    }
    // Insert before the given edit, as libmp4v2 does.
    std::vector<int64_t> &values = elst->rawValues();
    // The rows lie one after another in a flat vector, so with four columns edit 2 starts at index
    // 4. The new row takes over that number and the later edits move up by one.
    const size_t at = (editId - 1) * elst->columnCount();
    values.insert(values.begin() + std::ptrdiff_t(at), {int64_t(duration), mediaStart, rate, 0});
    return editId;
}

namespace {

// Finds the edit list without creating one; null stands for both an unknown track and a track
// without edits.
const TableBox *editListOf(const Track *track)
{
    return track ? dynamic_cast<const TableBox *>(BoxPath::findBox(track->trak, QStringLiteral("edts.elst"))) : nullptr;
}

} // namespace

uint32_t File::trackEditCount(TrackId id) const
{
    const TableBox *elst = editListOf(d->track(id));
    return elst ? uint32_t(elst->entryCount()) : 0;
}

// Edit ids start at 1, so row editId - 1 is read. An id out of range gives 0.
uint64_t File::trackEditDuration(TrackId id, EditId editId) const
{
    const TableBox *elst = editListOf(d->track(id));
    if (!elst || editId == invalidEditId || editId > elst->entryCount())
        return 0;
    return uint64_t(elst->value(editId - 1, 0));
}

// An id out of range gives -1, which is also the stored start of an empty edit; trackEditCount
// tells the two apart.
int64_t File::trackEditMediaStart(TrackId id, EditId editId) const
{
    const TableBox *elst = editListOf(d->track(id));
    if (!elst || editId == invalidEditId || editId > elst->entryCount())
        return -1;
    return elst->value(editId - 1, 1);
}

} // namespace vl::mp4
