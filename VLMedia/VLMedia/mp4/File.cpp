// Opening, closing and the movie's own properties; the other jobs of File
// are in FileParsing, FileSaving, FileTracks, FileChapters and FileItems.

#include "File.h"

#include "BoxFactory.h"
#include "BoxPath.h"
#include "CostScope.h"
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

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstring>

namespace vl::mp4 {

namespace {
__extension__ typedef unsigned __int128 UInt128;
} // namespace

const QByteArray identityMatrix = QByteArray::fromHex("000100000000000000000000000000000001000000000000000000000000000040000000");

// Rounds to the nearest unit, halves upwards, by adding half the divisor first: 3 from scale 2 to
// scale 1 is (3 + 1) / 2 = 2. The product is taken in 128 bits because a 64-bit value times a
// 32-bit scale can overflow 64. A `from` of 0 leaves the value as it is instead of dividing by
// zero.
uint64_t rescale(uint64_t value, uint32_t from, uint32_t to)
{
    if (from == 0 || from == to)
        return value;
    const UInt128 scaled = UInt128(value) * to + from / 2;
    return uint64_t(scaled / from);
}

// Null for a null parent, a missing child and a child of another class alike, so callers need one
// test.
FieldBox *fieldBox(ContainerBox *parent, FourCC type)
{
    return parent ? dynamic_cast<FieldBox *>(parent->child(type)) : nullptr;
}

std::unique_ptr<GenericBox> rawBox(FourCC type, const QByteArray &content)
{
    auto box = std::make_unique<GenericBox>(type);
    box->setContent(content);
    return box;
}

// ---------------------------------------------------------------- Private

bool File::Private::fail(Result::Code code, const QString &message, const QString &boxPath, int64_t offset)
{
    // Keeps the reason in `last`, where close() and lastResult() find it, and always answers false
    // so that a failing step can record and return in one statement.
    last = Result(code, message, boxPath, offset);
    // Only failures to write carry the handle's system error; for the other codes it would say
    // nothing about the cause.
    if (code == Result::WriteFailed || code == Result::DiskFull)
        last.setSystemError(io.error());
    return false;
}

Track *File::Private::track(TrackId id) const
{
    // The invalid id is turned away before the search, so it can never match a track that still
    // carries it.
    if (id == invalidTrackId)
        return nullptr;
    for (const auto &track : tracks) {
        if (track->id == id)
            return track.get();
    }
    return nullptr;
}

ContainerBox *File::Private::stbl(const Track *track) const
{
    // The path is resolved below the track's own trak box. Null when the track is null, a box on
    // the way is missing or the last one is no container.
    return track ? dynamic_cast<ContainerBox *>(BoxPath::findBox(track->trak, QStringLiteral("mdia.minf.stbl"))) : nullptr;
}

SampleEntryBox *File::Private::firstSampleEntry(const Track *track) const
{
    // Each step passes null on to the next. Only the first entry is looked at, even when stsd
    // describes several.
    ContainerBox *table = stbl(track);
    ContainerBox *stsd = table ? table->childContainer(fourCC("stsd")) : nullptr;
    return stsd ? dynamic_cast<SampleEntryBox *>(stsd->child(0)) : nullptr;
}

Box *File::Private::mvhd() const
{
    return moov ? moov->child(fourCC("mvhd")) : nullptr;
}

// 0 stands for a movie without a usable mvhd; given to rescale() as `from`, it means no
// conversion.
uint32_t File::Private::movieTimeScale() const
{
    auto *header = dynamic_cast<FieldBox *>(mvhd());
    return header ? uint32_t(header->fields().integer("timeScale")) : 0;
}

// ---------------------------------------------------------------- File

File::File() : d(std::make_unique<Private>()) {}

// A writable file that was neither closed nor discarded is saved here, not dropped. The result has
// nowhere to go, but close() logs a failure. Call discard() first to give up the changes.
File::~File()
{
    if (!d->closed && d->mode != Private::Mode::Read)
        close(closeDoNotComputeBitrate);
}

std::unique_ptr<File> File::read(const QString &path, Result *result, const FileSource &source)
{
    std::unique_ptr<File> file(new File);
    file->d->path = path;
    // Set before parse(), which charges its work through the damage report; without a budget every
    // charge is accepted.
    file->d->damage.setBudget(source.budget);
    // A descriptor takes precedence over the path, which then serves only as the file's name.
    if (!(source.descriptor >= 0 ? file->d->io.openDuplicate(source.descriptor)
                                 : file->d->io.open(path, FileHandle::Mode::ReadOnly))) {
        if (result)
            *result = Result(Result::OpenFailed, QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(strerror(file->d->io.error()))));
        return nullptr;
    }
    file->d->parse();
    const DamageReport &damage = file->d->damage;
    // Parsing reports through `damage` rather than a return value. Damage that refusesReading()
    // lets pass stays in the report of the file handed out.
    if (refusesReading(damage)) {
        if (result) {
            // A spent budget is told ahead of damage found earlier, as it is what stopped the
            // reading. Otherwise the first entry is used; there is at least one, since
            // refusesReading() answered true because of an entry.
            const auto overBudget = std::find_if(damage.entries().begin(), damage.entries().end(),
                                                 [](const DamageReport::Entry &e) { return e.kind == DamageReport::OverBudget; });
            // Below, NoMovie is answered only without an invalid size: a broken size may be what
            // hid the moov box, and the file then counts as damaged.
            const DamageReport::Entry &entry = overBudget != damage.entries().end() ? *overBudget : damage.entries().front();
            *result = Result(damage.has(DamageReport::NoMovie) && !damage.has(DamageReport::InvalidSize) ? Result::NoMovie : Result::Damaged,
                             entry.message, entry.boxPath, entry.offset);
        }
        return nullptr;
    }
    if (result)
        *result = Result();
    return file;
}

std::unique_ptr<File> File::modify(const QString &path, Result *result, const FileSource &source)
{
    Result readResult;
    // The whole file is read first, so one that read() refuses is never opened for writing.
    std::unique_ptr<File> file = read(path, &readResult, source);
    if (!file) {
        if (result)
            *result = readResult;
        return nullptr;
    }
    // A duplicated descriptor keeps the access mode of the first, so the caller's must allow both
    // reading and writing; O_WRONLY is not enough. The mask drops the other status flags before
    // comparing.
    const bool writableSource = source.descriptor >= 0 && (fcntl(source.descriptor, F_GETFL) & O_ACCMODE) == O_RDWR;
    // Only a file given by path is opened a second time, now for writing; one given by descriptor
    // goes on with the handle read() made.
    if (source.descriptor >= 0 ? !writableSource : !file->d->io.open(path, FileHandle::Mode::ReadWrite)) {
        if (result)
            *result = Result(Result::OpenFailed, QStringLiteral("cannot open %1 for writing").arg(path));
        return nullptr;
    }
    // Set last, so that on the failures above the file is destroyed without the mode that makes
    // the destructor save it.
    file->d->mode = Private::Mode::Modify;
    return file;
}

std::unique_ptr<File> File::create(const QString &path, const CreateOptions &options, Result *result)
{
    std::unique_ptr<File> file(new File);
    Private &p = *file->d;
    p.path = path;
    p.mode = Private::Mode::Create;
    p.createFlags = options.flags;
    if (!p.io.open(path, FileHandle::Mode::Create)) {
        if (result)
            *result = Result(Result::OpenFailed, QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(strerror(p.io.error()))))
                          .setSystemError(p.io.error());
        // Nothing was made: there is nothing to finish or remove.
        p.closed = true;
        return nullptr;
    }
    // A file that cannot even be started (a full disk, a quota) is closed
    // without writing anything more and removed.
    const auto abandon = [&p, &path, result](Result::Code code, const QString &what) -> std::unique_ptr<File> {
        // Taken before the handle is closed and the file removed, as either may change the error.
        // A full disk is reported as DiskFull whatever code the caller passed.
        const int error = p.io.error();
        if (result)
            *result = Result(error == ENOSPC ? Result::DiskFull : code,
                             QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(strerror(error))))
                          .setSystemError(error);
        // Keeps the destructor from trying to finish the file that is removed here.
        p.closed = true;
        p.io.close();
        QFile::remove(path);
        return nullptr;
    };
    QByteArray ftyp;
    ByteWriter writer(ftyp);
    // 16 bytes are the size, the type, the major brand and the minor version, 4 each; every
    // compatible brand adds 4. With two brands the box takes 24 bytes.
    writer.u32(uint32_t(16 + 4 * options.compatibleBrands.size()));
    writer.u32(fourCC("ftyp"));
    // Pads with spaces or cuts to exactly 4 bytes, for the compatible brands below too; any other
    // length would make the size written above wrong.
    QByteArray major = options.majorBrand.leftJustified(4, ' ', true);
    writer.bytes(major);
    writer.u32(options.minorVersion);
    for (const QByteArray &brand : options.compatibleBrands)
        writer.bytes(brand.leftJustified(4, ' ', true));
    if (!p.io.writeAt(0, ftyp.constData(), size_t(ftyp.size())))
        return abandon(Result::WriteFailed, QStringLiteral("cannot write"));
    auto ftypBox = std::make_unique<GenericBox>(fourCC("ftyp"));
    // The box holds its content without the 8 bytes of size and type.
    ftypBox->setContent(ftyp.mid(8));
    ftypBox->setSourceOffset(0);
    p.root->addChild(std::move(ftypBox));
    // Media data follows ftyp directly, at offset 24 in the example with two brands.
    p.mdatStart = ftyp.size();

    auto moov = std::make_unique<ContainerBox>(fourCC("moov"));
    auto mvhd = std::make_unique<FieldBox>(fourCC("mvhd"));
    // A time scale of 0 would leave times without a unit, so 1000, or milliseconds, takes its
    // place.
    mvhd->fields().setInteger("timeScale", options.timeScale ? options.timeScale : 1000);
    // Fixed-point numbers: the rate is 1.0 in 16.16 and the volume 1.0 in 8.8.
    mvhd->fields().setInteger("rate", 0x00010000);
    mvhd->fields().setInteger("volume", 0x0100);
    mvhd->fields().setBytes("matrix", identityMatrix);
    mvhd->fields().setInteger("nextTrackId", 1);
    moov->addChild(std::move(mvhd));
    if (options.addIods) {
        // Initial object descriptor: id 1, no inline profiles, every profile level "none required" (0xFF).
        moov->addChild(rawBox(fourCC("iods"), QByteArray::fromHex("000000001007004FFFFFFFFFFF")));
    }
    // The root owns the box from here on; p.moov only points into the tree and is valid as long as
    // the box stays there.
    p.moov = p.root->addChild(std::move(moov))->asContainer();
    p.io.beginAppend(p.mdatStart);
    // The media data's header goes out at once, so that a full disk shows
    // here and not with the first sample.
    if (!p.ensureMdat() || !p.io.flush())
        return abandon(Result::WriteFailed, QStringLiteral("cannot write"));
    if (result)
        *result = Result();
    return file;
}

Result File::optimize(const QString &source, const QString &destination, const ProgressCallback &progress)
{
    // Reading the source's tables and laying out its chunks is charged to
    // the source's budget; a source that would cost more is left as it is.
    const std::shared_ptr<CostBudget> budget = CostBudget::forFile(QFileInfo(source).size());
    // Starts as a failure, so that work cut short by a refused allocation cannot pass for a
    // success.
    Result result(Result::Damaged, QString());
    // The answer of run() is not needed: when it is false the budget is spent, which the next test
    // finds. That refusal then replaces whatever result the optimizer gave.
    CostScope::run(budget, [&] { result = Optimizer::run(source, destination, progress); });
    if (budget->isSpent())
        return Result(Result::Damaged, budget->refusal());
    return result;
}

// read() and checkDamage() share this rule and so agree on what can be opened. Of the kinds of
// damage, only SuspectType and InvalidCount do not refuse a file by themselves.
bool File::refusesReading(const DamageReport &damage)
{
    // Boxes nested past the cap are not followed: such a file is refused
    // like one with broken sizes rather than half read.
    return damage.has(DamageReport::InvalidSize) || damage.has(DamageReport::NoMovie) || damage.has(DamageReport::Unreadable)
        || damage.has(DamageReport::NestingTooDeep) || damage.has(DamageReport::OverBudget);
}

DamageReport File::checkDamage(const QString &path, const FileSource &source, std::unique_ptr<File> *readable)
{
    std::unique_ptr<File> file(new File);
    file->d->path = path;
    file->d->damage.setBudget(source.budget);
    if (!(source.descriptor >= 0 ? file->d->io.openDuplicate(source.descriptor)
                                 : file->d->io.open(path, FileHandle::Mode::ReadOnly))) {
        // A fresh report has no budget, so this entry is recorded even when the source's budget is
        // already spent.
        DamageReport report;
        report.add(DamageReport::Unreadable, {}, -1, QStringLiteral("cannot open the file"));
        return report;
    }
    file->d->parse();
    // Copied before the file may be moved out, since the original belongs to it. `*readable` is
    // left alone when the file is refused.
    DamageReport report = file->d->damage;
    if (readable && !refusesReading(report))
        *readable = std::move(file);
    return report;
}

Result File::close(uint32_t flags)
{
    // Closing again does no work and answers what the first call did.
    if (d->closed)
        return d->last;
    // Set before saving, so that isWritable() is false from here on and the destructor does not
    // save again, whatever the outcome.
    d->closed = true;
    Result result;
    // The last chunk of every track goes out before the tables are built.
    const bool flushed = d->mode == Private::Mode::Read || d->flushChunks();
    if (!flushed) {
        // flushChunks() left its reason in `last`. Without all the samples the tables would be
        // incomplete, so nothing is saved: a modified file is put back as it was, a created one is
        // only closed.
        result = d->last;
        if (d->mode == Private::Mode::Modify)
            d->restoreOriginal();
    } else if (d->mode == Private::Mode::Modify) {
        // The flag asks not to compute, finishTracks() whether to compute, hence the negation. The
        // tracks are finished before the movie is saved, as in the branch for a created file.
        d->finishTracks(!(flags & closeDoNotComputeBitrate));
        result = d->saveInPlace();
    } else if (d->mode == Private::Mode::Create) {
        d->finishTracks(!(flags & closeDoNotComputeBitrate));
        result = d->finishCreated();
    }
    d->io.close();
    if (!result)
        Log::write(Log::Error, QStringLiteral("cannot save %1: %2").arg(d->path, result.description()));
    // Kept for lastResult() and for later calls of close() or discard().
    d->last = result;
    return result;
}

Result File::discard()
{
    if (d->closed)
        return d->last;
    // From here on the destructor has nothing to save. A created file is only closed below, not
    // removed.
    d->closed = true;
    Result result;
    if (d->mode == Private::Mode::Modify) {
        if (!d->restoreOriginal())
            result = Result(Result::WriteFailed, QStringLiteral("cannot put the file back as it was"));
    }
    d->io.close();
    d->last = result;
    return result;
}

QString File::path() const { return d->path; }
bool File::isWritable() const { return d->mode != Private::Mode::Read && !d->closed; }
const DamageReport &File::damage() const { return d->damage; }
const std::shared_ptr<CostBudget> &File::budget() const { return d->damage.budget(); }
const Result &File::lastResult() const { return d->last; }
ContainerBox *File::root() const { return d->root.get(); }

uint32_t File::timeScale() const { return d->movieTimeScale(); }

// Changes the header's unit alone; no stored time is converted. A duration of 5000 is 5 s at a
// scale of 1000 and would read as about 8.3 s at 600.
bool File::setTimeScale(uint32_t timeScale)
{
    auto *header = dynamic_cast<FieldBox *>(d->mvhd());
    if (!header || !isWritable() || timeScale == 0)
        return false;
    header->fields().setInteger("timeScale", timeScale);
    return true;
}

// In units of timeScale(), not seconds; 0 also when there is no usable mvhd.
uint64_t File::duration() const
{
    auto *header = dynamic_cast<FieldBox *>(d->mvhd());
    return header ? header->fields().integer("duration") : 0;
}

static bool setIodsProfile(File::Private &p, int byteIndex, uint8_t level)
{
    auto *iods = p.moov ? dynamic_cast<GenericBox *>(p.moov->child(fourCC("iods"))) : nullptr;
    if (!iods || p.mode == File::Private::Mode::Read)
        return false;
    QByteArray content = iods->content();
    // full-box header (4), tag, length, 2 bytes of id and flags, then OD, scene, audio, visual, graphics.
    const int at = 4 + 2 + 2 + byteIndex;
    // The size is tested first: `at` is at least 8, so content that reaches it also has the tag
    // byte at 4. A descriptor with a tag other than the one create() writes is left untouched.
    if (content.size() <= at || uint8_t(content[4]) != 0x10)
        return false;
    content[at] = char(level);
    // `content` is a copy, so the changed byte reaches the box only through this call.
    iods->setContent(content);
    return true;
}

// The index counts from the OD profile at offset 8: video is 3, offset 11, and audio is 2, offset
// 10.
bool File::setVideoProfileLevel(uint8_t level) { return setIodsProfile(*d, 3, level); }
bool File::setAudioProfileLevel(uint8_t level) { return setIodsProfile(*d, 2, level); }

bool File::getIntegerProperty(const QString &path, int64_t *value) const
{
    // The path must name both a box and one of its properties, and the value must be an integer.
    // `*value` is written only when the answer is true.
    const BoxPath::Resolution r = BoxPath::resolve(d->root.get(), path);
    PropertyValue v;
    if (!r.box || r.property.isEmpty() || !r.box->getProperty(r.property, &v) || v.kind != PropertyValue::Integer)
        return false;
    *value = v.integer;
    return true;
}

bool File::setIntegerProperty(const QString &path, int64_t value)
{
    // Refused for a file opened for reading and after close() or discard(), when a change could no
    // longer be saved.
    if (!isWritable())
        return false;
    const BoxPath::Resolution r = BoxPath::resolve(d->root.get(), path);
    return r.box && !r.property.isEmpty() && r.box->setProperty(r.property, PropertyValue::fromInteger(value));
}

} // namespace vl::mp4
