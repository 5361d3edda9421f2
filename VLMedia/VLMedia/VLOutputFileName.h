#pragma once

#include <QString>

#include <cstdint>

// The names an output takes in its folder: the usual numbering of a name
// that is taken ("Film.m4v", "Film-1.m4v", "Film-2.m4v"...), each kept within
// the longest name the folder's file system takes by shortening the base
// name, never the extension, and made of characters it takes.
//
// The file system of a folder is that of the folder or, while it does not
// exist, of its nearest existing parent.
class VLOutputFileName {
public:
    // The longest file name in bytes that the file system of `folder` takes;
    // 255 when it cannot be asked.
    static int maximumLength(const QString &folder);
    // Whether the file system of `folder` names files as FAT does: exFAT,
    // FAT, NTFS and Windows shares refuse '"', '*', ':', '<', '>', '?', '\',
    // '|' and control characters, and a name ending in a dot or a blank.
    static bool hasFATNaming(const QString &folder);
    // `name` without the characters that such a file system refuses (with
    // `fatNaming`), and never with '/' or NUL.
    static QString validName(const QString &name, bool fatNaming);
    // Why the file system of `folder` cannot take the file name `fileName`,
    // "" when it can (its length is maximumLength's).
    static QString refusal(const QString &fileName, const QString &folder);
    // "base-number.extension", or "base.extension" for number 0 (no dot
    // without an extension), its base cut at a character boundary until the
    // whole fits `maximumBytes`; empty when no base would fit.
    static QString numbered(const QString &base, const QString &extension, int64_t number, int maximumBytes);
    // The same for a whole file name, whose extension follows its last dot.
    static QString numbered(const QString &fileName, int64_t number, int maximumBytes);
};
