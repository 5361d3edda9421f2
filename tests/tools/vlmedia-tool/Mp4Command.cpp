// mp4 dump FILE | prop FILE TRACK PATH | set FILE TRACK PATH VALUE |
// damaged FILE | optimise FILE: the MP4 file library seen from outside.
// TRACK 0 addresses PATH from the top of the file ("moov.mvhd.timeScale").
#include "ToolCommand.h"

#include <VLMedia/VLMedia.h>
#include <VLMedia/mp4/Box.h>
#include <VLMedia/mp4/BoxPath.h>
#include <VLMedia/mp4/ContainerBox.h>
#include <VLMedia/mp4/File.h>
#include <VLMedia/mp4/GenericBox.h>

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

using namespace vl::mp4;

namespace {

// Inspects and edits MP4 files through their tree of boxes. Dump walks the whole tree with
// boxJson, while prop and set share openProperty, which opens the file, picks a starting box with
// startBox and resolves the path from there. The resolved box belongs to the open file, so the
// file must stay alive as long as the resolution is used. Set parses its text by the kind of the
// value already stored, then changes the tree and closes the file. Damaged and optimise hand the
// path straight to the library.
QJsonValue propertyJson(const PropertyValue &value)
{
    switch (value.kind) {
    case PropertyValue::Integer:
        // JSON numbers are doubles, so an integer is exact here up to 2^53, or 9007199254740992.
        return double(value.integer);
    case PropertyValue::Float:
        return value.real;
    case PropertyValue::String:
        return QString::fromLatin1(value.bytes);
    case PropertyValue::Bytes:
        return QString::fromLatin1(value.bytes.toHex());
    case PropertyValue::None:
        break;
    }
    return QJsonValue();
}

QJsonObject boxJson(const Box &box)
{
    QJsonObject object{{QStringLiteral("type"), fourCCToPrintable(box.type())},
                       {QStringLiteral("offset"), double(box.sourceOffset())},
                       {QStringLiteral("size"), double(box.size())}};
    QJsonObject properties;
    for (const QString &name : box.propertyNames()) {
        PropertyValue value;
        // Values that cannot be read are skipped, and so are long byte values: 64 bytes still
        // print, as 128 hex digits, but 65 are left out to keep the dump readable.
        if (!box.getProperty(name, &value) || (value.kind == PropertyValue::Bytes && value.bytes.size() > 64))
            continue;
        properties.insert(name, propertyJson(value));
    }
    if (!properties.isEmpty())
        object.insert(QStringLiteral("properties"), properties);
    // Recurses through the children. An empty container still gets an empty list, so a missing
    // "children" member marks a box that is not a container.
    if (const ContainerBox *container = box.asContainer()) {
        QJsonArray children;
        for (const auto &child : container->children())
            children.append(boxJson(*child));
        object.insert(QStringLiteral("children"), children);
    }
    return object;
}

// The plain-text counterpart of propertyJson, used by prop. Strings are read as UTF-8 here, and a
// value of kind None gives an empty text.
QString propertyText(const PropertyValue &value)
{
    switch (value.kind) {
    case PropertyValue::Integer:
        return QString::number(value.integer);
    case PropertyValue::Float:
        return QString::number(value.real);
    case PropertyValue::String:
        return QString::fromUtf8(value.bytes);
    case PropertyValue::Bytes: {
        // Whole 32-bit words (the matrix) read best as words.
        if (value.bytes.size() % 4 == 0 && !value.bytes.isEmpty()) {
            QStringList words;
            // A 36-byte matrix becomes nine words of eight hex digits. Six bytes fail the test
            // above and print as one run of twelve digits.
            for (qsizetype i = 0; i < value.bytes.size(); i += 4)
                words << QString::fromLatin1(value.bytes.mid(i, 4).toHex());
            return words.join(QLatin1Char(' '));
        }
        return QString::fromLatin1(value.bytes.toHex());
    }
    case PropertyValue::None:
        break;
    }
    return {};
}

// Gives the box a path starts from: the root for track 0, else the trak box whose tkhd holds the
// ID. ok is false both for text that is not a number and for an ID that is not found, so callers
// test it and not the pointer. The file keeps ownership of the box.
Box *startBox(File &file, const QString &trackText, bool *ok)
{
    const uint32_t track = trackText.toUInt(ok);
    if (!*ok)
        return nullptr;
    if (track == 0)
        return file.root();
    for (const auto &child : file.root()->children()) {
        if (child->type() != fourCC("moov"))
            continue;
        for (const auto &trak : child->asContainer()->children()) {
            PropertyValue id;
            // Children of moov need not be containers, so asContainer is tested before tkhd is
            // looked up; tkhd in turn is tested before its trackId is read.
            Box *tkhd = trak->asContainer() ? trak->asContainer()->child(fourCC("tkhd")) : nullptr;
            if (trak->type() == fourCC("trak") && tkhd && tkhd->getProperty(QStringLiteral("trackId"), &id)
                && uint32_t(id.integer) == track)
                return trak.get();
        }
    }
    *ok = false;
    return nullptr;
}

int dump(const QStringList &arguments)
{
    Result result;
    std::unique_ptr<File> file = File::read(arguments.value(0), &result);
    if (!file)
        return ToolCommand::fail(result.description());
    QJsonArray boxes;
    for (const auto &child : file->root()->children())
        boxes.append(boxJson(*child));
    ToolCommand::print(boxes);
    return 0;
}

// Opens FILE (arguments[0]) and finds PATH (arguments[2]) below TRACK
// (arguments[1]); returns the exit code of a failure, or 0.
int openProperty(const QStringList &arguments, bool modify, std::unique_ptr<File> *file, BoxPath::Resolution *r,
                 PropertyValue *value)
{
    // The first three arguments are indexed without a check, so prop and set must test their count
    // before calling.
    Result result;
    *file = modify ? File::modify(arguments[0], &result) : File::read(arguments[0], &result);
    if (!*file)
        return ToolCommand::fail(result.description());
    bool ok = false;
    Box *start = startBox(**file, arguments[1], &ok);
    if (!ok)
        return ToolCommand::fail(QStringLiteral("no track %1").arg(arguments[1]));
    *r = BoxPath::resolve(start, arguments[2]);
    // A path that ends at a box without naming a property counts as not found. Reading the value
    // here also tells set which kind it must write.
    if (!r->box || r->property.isEmpty() || !r->box->getProperty(r->property, value))
        return ToolCommand::fail(QStringLiteral("no property %1").arg(arguments[2]));
    return 0;
}

int prop(const QStringList &arguments)
{
    if (arguments.size() != 3)
        return ToolCommand::fail(QStringLiteral("mp4 prop FILE TRACK PATH"));
    std::unique_ptr<File> file;
    BoxPath::Resolution r;
    PropertyValue value;
    if (const int failed = openProperty(arguments, false, &file, &r, &value))
        return failed;
    // Written by length, so a zero byte inside a string value does not cut the line short.
    const QByteArray line = propertyText(value).toUtf8() + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    return 0;
}

int set(const QStringList &arguments)
{
    if (arguments.size() != 4)
        return ToolCommand::fail(QStringLiteral("mp4 set FILE TRACK PATH VALUE"));
    std::unique_ptr<File> file;
    BoxPath::Resolution r;
    PropertyValue current;
    if (const int failed = openProperty(arguments, true, &file, &r, &current))
        return failed;
    bool ok = false;
    const QString text = arguments[3];
    PropertyValue value;
    switch (current.kind) {
    case PropertyValue::Integer:
        // Base 0 takes the base from the prefix: 16, 0x10 and 020 all mean sixteen. A leading zero
        // therefore turns a decimal number into an octal one.
        value = PropertyValue::fromInteger(text.toLongLong(&ok, 0));
        break;
    case PropertyValue::Float:
        value = PropertyValue::fromFloat(text.toDouble(&ok));
        break;
    case PropertyValue::String:
        value = PropertyValue::fromString(text.toUtf8());
        break;
    case PropertyValue::Bytes:
        value = PropertyValue::fromBytes(QByteArray::fromHex(text.toLatin1()));
        break;
    case PropertyValue::None:
        ok = false;
        break;
    }
    if (!ok || !r.box->setProperty(r.property, value))
        return ToolCommand::fail(QStringLiteral("cannot set %1 to %2").arg(arguments[2], text));
    // Closing explicitly gives a result to check; leaving it to the unique_ptr would end the
    // command without one.
    const Result result = file->close(closeDoNotComputeBitrate);
    if (!result)
        return ToolCommand::fail(result.description());
    return 0;
}

// The exit code is 0 whatever the check finds, so a script must read the printed value.
int damaged(const QStringList &arguments)
{
    ToolCommand::print(VLMedia::checkMP4FileForCorruption(arguments.value(0)));
    return 0;
}

int optimise(const QStringList &arguments)
{
    const Result result = File::optimize(arguments.value(0));
    if (!result)
        return ToolCommand::fail(result.description());
    return 0;
}

int mp4Command(const QStringList &arguments)
{
    // This guarantees a word after the subcommand. Prop and set check their exact counts
    // themselves, while the other subcommands use the first word and ignore extra ones.
    if (arguments.size() < 2)
        return ToolCommand::fail(QStringLiteral("mp4 dump|prop|set|damaged|optimise FILE ..."));
    const QString sub = arguments[0];
    const QStringList rest = arguments.mid(1);
    if (sub == QLatin1String("dump"))
        return dump(rest);
    if (sub == QLatin1String("prop"))
        return prop(rest);
    if (sub == QLatin1String("set"))
        return set(rest);
    if (sub == QLatin1String("damaged"))
        return damaged(rest);
    if (sub == QLatin1String("optimise") || sub == QLatin1String("optimize"))
        return optimise(rest);
    return ToolCommand::fail(QStringLiteral("unknown mp4 command %1").arg(sub));
}

const ToolCommand::Registration mp4Registration(
    "mp4", "dump FILE | prop FILE TRACK PATH | set FILE TRACK PATH VALUE | damaged FILE | optimise FILE", mp4Command);

} // namespace
