#pragma once

#include <VLMedia/platform/VLError.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class VLMediaManagerTrack;

// The bundle identifiers of the three media library applications. Every
// operation of VLMediaManagerApplication and VLMediaManagerTrack recognises
// them by identity, not by text: pass these objects themselves (or copies
// of them); a string that merely has the same text stands for an unknown
// application.
extern const QString kIdentifierITunes; // "com.apple.iTunes"
extern const QString kIdentifierMusic;  // "com.apple.Music"
extern const QString kIdentifierTV;     // "com.apple.TV"

// One media library application, standing on the framework's local media
// library (VLMediaLibraryStore): each application keeps its own file tracks
// there. Holds nothing but its identifier; every call reads or writes the
// library and blocks until it is done. Takes no lock: callers that must
// serialise their look-ups do so themselves. Usable from any thread.
class VLMediaManagerApplication {
public:
    explicit VLMediaManagerApplication(const QString &identifier);
    static std::shared_ptr<VLMediaManagerApplication> applicationWithBundleIdentifier(const QString &identifier);
    // Music for video kind 6 (music video), TV for every other kind.
    static std::shared_ptr<VLMediaManagerApplication> applicationForMediaKind(int64_t videoKind);

    // True when `identifier` is one of the three exported constants (by identity).
    static bool isLibraryIdentifier(const QString &identifier);
    // True when `identifier` is the very constant `constant`.
    static bool isIdentifier(const QString &identifier, const QString &constant);
    // The exported constant with this text, or an empty string.
    static QString identifierForText(const QString &text);

    QString identifier() const { return m_identifier; }

    // Adds the file to this application's library and returns its track. A
    // file the library already holds gives its existing track, with its
    // original date added. A missing file, or a library that cannot be
    // written, fills `error`, logs "Failed to add file add %@: %@" and gives
    // nothing; a folder is not a file track and gives nothing without an
    // error. An unknown identifier logs "Wrong SBApplication type!".
    std::shared_ptr<VLMediaManagerTrack> add(const QUrl &fileURL, VLError *error = nullptr) const;
    // This application's file track with that persistent ID (exact text), or
    // nothing. An unknown identifier logs "Wrong SBApplication type!".
    std::shared_ptr<VLMediaManagerTrack> trackWithPersistentID(const QString &persistentID) const;

private:
    QString m_identifier;
};
