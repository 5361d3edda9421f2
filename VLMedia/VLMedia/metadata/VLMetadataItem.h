#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// Key spaces of metadata items: iTunes-style MP4 tags, and long iTunes keys
// ("----" items named by their mean and name).
inline constexpr const char *VLMetadataKeySpaceiTunes = "itsk";
inline constexpr const char *VLMetadataKeySpaceiTunesLong = "itlk";

// iTunes item keys by the four-character codes of their MP4 items ("©" is
// U+00A9), and the QuickTime encoded-by keys by their own names.
inline constexpr const char *VLMetadataiTunesMetadataKeyAlbum = "\u00A9alb";
inline constexpr const char *VLMetadataiTunesMetadataKeyAlbumArtist = "aART";
inline constexpr const char *VLMetadataiTunesMetadataKeyAppleID = "apID";
inline constexpr const char *VLMetadataiTunesMetadataKeyArtist = "\u00A9ART";
inline constexpr const char *VLMetadataiTunesMetadataKeyArtistID = "atID";
inline constexpr const char *VLMetadataiTunesMetadataKeyComposer = "\u00A9wrt";
inline constexpr const char *VLMetadataiTunesMetadataKeyContentRating = "rtng";
inline constexpr const char *VLMetadataiTunesMetadataKeyCopyright = "cprt";
inline constexpr const char *VLMetadataiTunesMetadataKeyCoverArt = "covr";
inline constexpr const char *VLMetadataiTunesMetadataKeyDiscNumber = "disk";
inline constexpr const char *VLMetadataiTunesMetadataKeyEncodedBy = "\u00A9enc";
inline constexpr const char *VLMetadataiTunesMetadataKeyEncodingTool = "\u00A9too";
inline constexpr const char *VLMetadataiTunesMetadataKeyGenreID = "geID";
inline constexpr const char *VLMetadataiTunesMetadataKeyLyrics = "\u00A9lyr";
inline constexpr const char *VLMetadataiTunesMetadataKeyPlaylistID = "plID";
inline constexpr const char *VLMetadataiTunesMetadataKeyPredefinedGenre = "gnre";
inline constexpr const char *VLMetadataiTunesMetadataKeyReleaseDate = "\u00A9day";
inline constexpr const char *VLMetadataiTunesMetadataKeySongID = "cnID";
inline constexpr const char *VLMetadataiTunesMetadataKeySongName = "\u00A9nam";
inline constexpr const char *VLMetadataiTunesMetadataKeyTrackNumber = "trkn";
inline constexpr const char *VLMetadataiTunesMetadataKeyUserComment = "\u00A9cmt";
inline constexpr const char *VLMetadataiTunesMetadataKeyUserGenre = "\u00A9gen";
inline constexpr const char *VLMetadataQuickTimeMetadataKeyEncodedBy = "com.apple.quicktime.encodedby";
inline constexpr const char *VLMetadataQuickTimeUserDataKeyEncodedBy = "@enc";

// One metadata item: a key (a text, or a four-character code as a 32-bit
// number, most significant byte first), its key space, a value (text,
// number, bytes or date) and optional extra attributes. A default-made item
// (no key) stands for "no item".
struct VLMetadataItem {
    QVariant key;
    QString keySpace;
    QVariant value;
    QVariantMap extraAttributes;

    bool isNull() const { return !key.isValid(); }
    // No item for an absent value.
    static std::optional<VLMetadataItem> make(const QVariant &key, const QString &keySpace, const QVariant &value,
                                              const QVariantMap &extraAttributes = {});
    // The key as text: a four-character code gives its four characters.
    QString keyText() const;
    // "keySpace/key".
    QString identifier() const;
};
Q_DECLARE_METATYPE(VLMetadataItem)
