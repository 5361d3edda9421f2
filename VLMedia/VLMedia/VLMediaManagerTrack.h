#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class VLError;
class VLMetaData;

// Four-character codes of a library track's media kind.
enum VLLibraryMediaKind : uint32_t {
    VLLibraryMediaKindHomeVideo = 0x6B566448,  // kVdH
    VLLibraryMediaKindMusicVideo = 0x6B566456, // kVdV
    VLLibraryMediaKindMovie = 0x6B56644D,      // kVdM
    VLLibraryMediaKindTVShow = 0x6B566454,     // kVdT
    VLLibraryMediaKindUnknown = 0x6B556E6B,    // kUnk
};

// Rating kinds of a library track's rating and album rating.
enum VLLibraryRatingKind : uint32_t {
    VLLibraryRatingKindUser = 0x6B527455,     // kRtU: set by the user
    VLLibraryRatingKindComputed = 0x6B527443, // kRtC: computed by the application
};

// One file track of a media library application (VLMediaManagerApplication),
// known by the application's identifier and the track's persistent ID, the
// text of sixteen upper-case hexadecimal digits. Like a scripting reference
// it holds nothing else: each call reads or writes the library. Every
// operation checks the identifier by identity against the exported
// constants; with any other it logs "Wrong SBObject type!" and does nothing.
// Usable from any thread; blocks until the library answers.
class VLMediaManagerTrack {
public:
    VLMediaManagerTrack(const QString &identifier, const QString &persistentID);
    static std::shared_ptr<VLMediaManagerTrack> trackWithIdentifier(const QString &identifier,
                                                                    const QString &persistentID);

    QString identifier() const { return m_identifier; }
    QString persistentID() const { return m_persistentID; }

    // A new tag record read from the track by its application's reader
    // (VLMediaManagerTrackTagMapping); never null: an empty record when the
    // track is gone or the identifier unknown.
    std::shared_ptr<VLMetaData> metadata() const;
    // Writes the record's tags with its application's writer; a failure logs
    // the warning "Error writing metadata to track: %@" with the error.
    void setMetadata(const VLMetaData &metadata);

    // When the track was added; invalid when the track is gone.
    QDateTime dateAdded() const;
    // The file's location; empty when the track is gone.
    QUrl location() const;
    // Re-reads the file at the track's location into the library: its
    // canonical path and its tags. A missing file logs a warning and leaves
    // the track as it was.
    void refresh();
    // Asks the desktop's file manager to show the file
    // (org.freedesktop.FileManager1.ShowItems on the session bus). Without a
    // session bus, or when the request fails, logs a warning and goes on.
    void reveal();

private:
    // Calls body(store, track) with the library's store and the track's record,
    // nullptr when the track is gone. When the identifier names no library
    // application it logs so and returns false without calling body.
    template <typename Body>
    bool withLibraryTrack(Body &&body, VLError *error = nullptr) const;
    // Logs "Wrong SBObject type!" when the identifier names no library application.
    bool hasLibraryIdentifier() const;

    QString m_identifier;
    QString m_persistentID;
};
