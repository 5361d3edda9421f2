/*
 * Translates between the item list of an open MP4 file and a struct of optionals, in both
 * directions. Tables pair an item code with a pointer to the member it fills, so reading and
 * writing loop over the same rows and a new row serves both. Numbers pass through a pair of
 * big-endian helpers. When storing, the old items of a code are removed before a new one is added,
 * which is also how an empty optional deletes a tag. Track and disk numbers, the numeric genre,
 * playlist, tempo and artwork are handled outside the tables.
 */
#include "Tags.h"

#include "File.h"

namespace vl::mp4 {

namespace {

// Reads exactly four bytes whatever follows them, so the text must have at least four; the
// trailing space of "xid " is part of its code.
QByteArray code(const char *text)
{
    return QByteArray(text, 4);
}

// Reads big-endian bytes of whatever length the item has, as a signed number: FF FE gives -2, 01
// 2C gives 300. No bytes give 0, and beyond eight bytes the last eight remain.
int64_t readInteger(const QByteArray &value)
{
    // Starting from all ones when the top bit is set carries the sign into the bytes that a short
    // value lacks.
    int64_t result = value.isEmpty() || !(uint8_t(value[0]) & 0x80) ? 0 : -1;
    for (char byte : value)
        result = (result << 8) | uint8_t(byte);
    return result;
}

// The reverse of readInteger: the low bytes of the value, most significant first, so 300 in width
// 2 becomes 01 2C. Higher bits that do not fit the width are dropped.
QByteArray integerBytes(uint64_t value, int width)
{
    QByteArray bytes(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        bytes[i] = char(value & 0xFF);
    return bytes;
}

struct TextField {
    const char *code;
    std::optional<QString> Tags::*member;
};

// Some literals are split after \xA9 because a hex escape runs on through every hex digit that
// follows: the "a" of "alb" or the "c" of "cmt" would become part of the escape.
const TextField textFields[] = {
    {"\xA9nam", &Tags::name}, {"\xA9" "ART", &Tags::artist}, {"aART", &Tags::albumArtist}, {"\xA9" "alb", &Tags::album},
    {"\xA9grp", &Tags::grouping}, {"\xA9wrt", &Tags::composer}, {"\xA9" "cmt", &Tags::comments},
    {"\xA9gen", &Tags::genre}, {"\xA9" "day", &Tags::releaseDate}, {"tvsh", &Tags::tvShow},
    {"tvnn", &Tags::tvNetwork}, {"tven", &Tags::tvEpisodeID}, {"desc", &Tags::description},
    {"ldes", &Tags::longDescription}, {"\xA9lyr", &Tags::lyrics}, {"sdes", &Tags::seasonDescription},
    {"sonm", &Tags::sortName}, {"soar", &Tags::sortArtist}, {"soaa", &Tags::sortAlbumArtist},
    {"soal", &Tags::sortAlbum}, {"soco", &Tags::sortComposer}, {"sosn", &Tags::sortTVShow},
    {"cprt", &Tags::copyright}, {"\xA9too", &Tags::encodingTool}, {"\xA9" "enc", &Tags::encodedBy},
    {"purd", &Tags::purchaseDate}, {"keyw", &Tags::keywords}, {"catg", &Tags::category},
    {"apID", &Tags::iTunesAccount}, {"xid ", &Tags::xid},
};

template <typename T>
struct IntegerField {
    const char *code;
    std::optional<T> Tags::*member;
    int width;
};

const IntegerField<uint8_t> byteFields[] = {
    {"cpil", &Tags::compilation, 1}, {"pcst", &Tags::podcast, 1}, {"hdvd", &Tags::hdVideo, 1},
    {"stik", &Tags::mediaType, 1}, {"rtng", &Tags::contentRating, 1}, {"pgap", &Tags::gapless, 1},
};
const IntegerField<uint32_t> wordFields[] = {
    {"tvsn", &Tags::tvSeason, 4}, {"tves", &Tags::tvEpisode, 4}, {"sfID", &Tags::iTunesCountry, 4},
    {"cnID", &Tags::contentID, 4}, {"atID", &Tags::artistID, 4}, {"geID", &Tags::genreID, 4},
    {"cmID", &Tags::composerID, 4},
};

// Leaves at most one item of this code. Removal comes first and happens even without a new value,
// so duplicates in the file disappear and nullopt deletes the tag.
void replace(File &file, const QByteArray &itemCode, uint32_t typeCode, const std::optional<QByteArray> &value)
{
    file.itmfRemoveItems(itemCode);
    if (!value)
        return;
    ItmfItem item;
    item.code = itemCode;
    item.dataList.push_back({typeCode, 0, *value});
    file.itmfAddItem(item);
}

} // namespace

Tags Tags::fetch(const File &file)
{
    Tags tags;
    const std::vector<ItmfItem> items = file.itmfItems();
    // Finds the first item of the code that has data; one without data is passed over for a later
    // duplicate. The pointer refers into `items`, so it must not outlive that vector.
    auto dataFor = [&](const QByteArray &itemCode) -> const ItmfItem::Data * {
        for (const ItmfItem &item : items) {
            if (item.code == itemCode && !item.dataList.empty())
                return &item.dataList.front();
        }
        return nullptr;
    };
    for (const TextField &field : textFields) {
        if (const ItmfItem::Data *data = dataFor(code(field.code)))
            tags.*field.member = QString::fromUtf8(data->value);
    }
    // The cast back to the member's width undoes the sign extension: a byte of 0x80 is read as
    // -128 and stored as 128.
    for (const auto &field : byteFields) {
        if (const ItmfItem::Data *data = dataFor(code(field.code)))
            tags.*field.member = uint8_t(readInteger(data->value));
    }
    for (const auto &field : wordFields) {
        if (const ItmfItem::Data *data = dataFor(code(field.code)))
            tags.*field.member = uint32_t(readInteger(data->value));
    }
    if (const ItmfItem::Data *data = dataFor("plID"))
        tags.playlistID = uint64_t(readInteger(data->value));
    if (const ItmfItem::Data *data = dataFor("tmpo"))
        tags.tempo = uint16_t(readInteger(data->value));
    // Uses the first two bytes alone, and a shorter value leaves the field empty instead of
    // yielding a partial number.
    if (const ItmfItem::Data *data = dataFor("gnre"); data && data->value.size() >= 2)
        tags.genreType = uint16_t(readInteger(data->value.left(2)));
    for (const char *itemCode : {"trkn", "disk"}) {
        const ItmfItem::Data *data = dataFor(itemCode);
        // Index and total lie in bytes 2 to 5, so six bytes are enough for either item: 00 00 00
        // 03 00 0C reads as 3 of 12.
        if (!data || data->value.size() < 6)
            continue;
        IndexTotal value;
        value.index = uint16_t(readInteger(data->value.mid(2, 2)));
        value.total = uint16_t(readInteger(data->value.mid(4, 2)));
        (QByteArray(itemCode) == "trkn" ? tags.track : tags.disk) = value;
    }
    // Unlike dataFor, this gathers the images of every covr item and of each data entry within it,
    // in file order.
    for (const ItmfItem &item : items) {
        if (item.code != "covr")
            continue;
        for (const ItmfItem::Data &data : item.dataList) {
            Artwork art;
            art.data = data.value;
            switch (data.typeCode) {
            case 13:
                art.type = ArtworkType::JPEG;
                break;
            case 14:
                art.type = ArtworkType::PNG;
                break;
            case 12:
                art.type = ArtworkType::GIF;
                break;
            case 27:
                art.type = ArtworkType::BMP;
                break;
            // The image bytes are kept even when the type code is not one of the four above;
            // store() then writes the type as 0.
            default:
                art.type = ArtworkType::Undefined;
                break;
            }
            tags.artwork.push_back(art);
        }
    }
    return tags;
}

bool Tags::store(File &file) const
{
    // Checked before anything is removed, so a refused file keeps its tree as it was.
    if (!file.isWritable())
        return false;
    for (const TextField &field : textFields) {
        const std::optional<QString> &value = this->*field.member;
        // An empty text removes the item, except the account, written even when empty.
        const bool keep = value && (!value->isEmpty() || QByteArray(field.code) == "apID");
        replace(file, code(field.code), 1, keep ? std::optional<QByteArray>(value->toUtf8()) : std::nullopt);
    }
    for (const auto &field : byteFields) {
        const std::optional<uint8_t> &value = this->*field.member;
        replace(file, code(field.code), 21, value ? std::optional<QByteArray>(integerBytes(*value, 1)) : std::nullopt);
    }
    // The width is fixed at four bytes here, so a value that was read from a shorter item is
    // written back wider.
    for (const auto &field : wordFields) {
        const std::optional<uint32_t> &value = this->*field.member;
        replace(file, code(field.code), 21, value ? std::optional<QByteArray>(integerBytes(*value, 4)) : std::nullopt);
    }
    replace(file, "plID", 21, playlistID ? std::optional<QByteArray>(integerBytes(*playlistID, 8)) : std::nullopt);
    replace(file, "tmpo", 21, tempo ? std::optional<QByteArray>(integerBytes(*tempo, 2)) : std::nullopt);
    replace(file, "gnre", 0, genreType ? std::optional<QByteArray>(integerBytes(*genreType, 2)) : std::nullopt);
    // Index and total sit between two zero bytes on either side: 3 of 12 becomes 00 00 00 03 00 0C
    // 00 00. The disk item below has the same layout without the last two bytes.
    replace(file, "trkn", 0,
            track ? std::optional<QByteArray>(integerBytes(0, 2) + integerBytes(track->index, 2) + integerBytes(track->total, 2) + integerBytes(0, 2))
                  : std::nullopt);
    replace(file, "disk", 0,
            disk ? std::optional<QByteArray>(integerBytes(0, 2) + integerBytes(disk->index, 2) + integerBytes(disk->total, 2))
                 : std::nullopt);
    // Removed in any case, so an empty artwork list deletes the covers. Otherwise all images go
    // into a single covr item, even if they were read from several.
    file.itmfRemoveItems("covr");
    if (!artwork.empty()) {
        ItmfItem covr;
        covr.code = "covr";
        for (const Artwork &art : artwork) {
            uint32_t typeCode = 0;
            switch (art.type) {
            case ArtworkType::JPEG:
                typeCode = 13;
                break;
            case ArtworkType::PNG:
                typeCode = 14;
                break;
            case ArtworkType::GIF:
                typeCode = 12;
                break;
            case ArtworkType::BMP:
                typeCode = 27;
                break;
            case ArtworkType::Undefined:
                break;
            }
            covr.dataList.push_back({typeCode, 0, art.data});
        }
        file.itmfAddItem(covr);
    }
    return true;
}

} // namespace vl::mp4
