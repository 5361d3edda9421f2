#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// The files of a DVD-Video "VIDEO_TS" folder that make its title sets. A
// title set is played from its video object files "VTS_nn_m.VOB" in name
// order: the menu "VTS_nn_0.VOB", which many authoring tools leave out, then
// the title "VTS_nn_1.VOB" to "VTS_nn_9.VOB". Its tags and chapters come from
// the information files beside them when the movie opens.
class VLDVDFolder {
public:
    // True for a folder named exactly "VIDEO_TS".
    static bool isDiscFolder(const QString &folder);

    // The first video object file of each title set of the folder, in
    // title-set order; empty when the folder holds no title set with one, or
    // cannot be listed.
    static QList<QUrl> titleSets(const QString &folder);

    // All video object files of the title set that `url` begins, in name
    // order, when `url` is the first one of a title set in a "VIDEO_TS"
    // folder; otherwise empty (a later part is opened on its own).
    static QList<QUrl> titleSetParts(const QUrl &url);
};
