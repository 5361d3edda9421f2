/*
 * Chooses a rule from the movie's file name and folder, then fills the caller's metadata and
 * chapters from the files lying beside it. The DVD rule is asked first; its answer false, given
 * before it has changed anything, hands the path on to the EyeTV rule. The DVD rule sets fields
 * directly and replaces the chapters, while the EyeTV rule merges whole metadata objects and
 * leaves the chapters as they were.
 */
#include "VLMovieSidecars.h"

#include "VLMedia/VLChapterTrack.h"
#include "VLMedia/VLMedia.h"
#include "VLMedia/VLMetaData.h"
#include "VLMedia/dvd/VLMainMenuInformation.h"
#include "VLMedia/dvd/VLTitleSetInformation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

void VLMovieSidecars::apply(const QString &firstPath, VLMetaData &metadata, std::shared_ptr<VLChapterTrack> &chapters)
{
    if (!applyDVDTitleSet(firstPath, metadata, chapters))
        applyEyeTVRecording(firstPath, metadata);
}

bool VLMovieSidecars::applyDVDTitleSet(const QString &path, VLMetaData &metadata,
                                       std::shared_ptr<VLChapterTrack> &chapters)
{
    static const QRegularExpression pattern(QStringLiteral("VTS_([0-9]{2})_[0-9].VOB"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QFileInfo info(path);
    const QRegularExpressionMatch match = pattern.match(info.fileName());
    if (!match.hasMatch())
        return false;
    // The title-set number and the information file's name come from the
    // matched part of the name, so a prefixed name reads the same.
    const int titleSet = match.captured(1).toInt();
    const QDir folder = info.dir();

    const auto menu = VLMainMenuInformation::initWithURL(QUrl::fromLocalFile(folder.filePath(QStringLiteral("VIDEO_TS.IFO"))));
    metadata.setDiscNumber(menu->volumeNumber);
    metadata.setDiscCount(menu->numberOfVolumes);
    for (const auto &title : menu->titleTrackSearchPointerTable) {
        // The first entry whose index equals the number in the file name supplies the fields; the
        // break keeps a later one from replacing them.
        if (title->index != titleSet)
            continue;
        const QString provider = providerName(menu->providerId);
        const int number = title->title_set_nr;
        // Without a provider name the movie keeps the name and short description it had; the
        // episode number is set either way.
        if (!provider.isEmpty()) {
            metadata.setName(provider);
            metadata.setShortDescription(vlFormat(QStringLiteral("%@ - %@ %d"), provider,
                                                  QCoreApplication::translate("VLMovie", "Title"), number));
        }
        metadata.setEpisodeNumber(quint64(number));
        break;
    }

    // "VTS_03_1.VOB" is cut to "VTS_03" and gives "VTS_03_0.IFO", so each part of a title set
    // leads to the same information file.
    const QString titleSetFile = match.captured(0).left(6) + QStringLiteral("_0.IFO");
    chapters = VLTitleSetInformation::initWithURL(QUrl::fromLocalFile(folder.filePath(titleSetFile)))->chapters();
    // True even when no title entry matched: the file name alone decides that the EyeTV rule is
    // not tried.
    return true;
}

bool VLMovieSidecars::applyEyeTVRecording(const QString &path, VLMetaData &metadata)
{
    const QFileInfo info(path);
    // For "/tv/Show.eyetv/12.mpg" the second test looks at the suffix of the folder
    // "/tv/Show.eyetv".
    if (info.suffix().toLower() != QLatin1String("mpg") || QFileInfo(info.path()).suffix().toLower() != QLatin1String("eyetv"))
        return false;

    const QDir folder = info.dir();
    // A folder that cannot be listed costs only the ".eyetvp" files; the recording file below is
    // found by its full name and still tried.
    if (!folder.isReadable()) {
        VLMEDIA_LOG_WARN("Error looking for .eyetvp: %@", vlFormat(QStringLiteral("The folder “%@” cannot be listed."), folder.path()));
    } else {
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".eyetvp")))
                metadata.mergeMetaData(*VLMetaData::initWithFromURLEyeTVp(QUrl::fromLocalFile(folder.filePath(name))));
        }
    }

    // completeBaseName() drops the last suffix only: "a.b.mpg" leads to "a.b.eyetvr".
    const QString recording = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".eyetvr");
    if (QFileInfo::exists(recording))
        metadata.mergeMetaData(*VLMetaData::initWithFromURLEyeTVr(QUrl::fromLocalFile(recording)));
    else
        VLMEDIA_LOG_WARN("Error opening %@", QUrl::fromLocalFile(recording).toString());
    return true;
}

QString VLMovieSidecars::providerName(const QString &providerId)
{
    // Without a NUL indexOf() gives -1, and left(-1) returns the whole string.
    QString name = providerId.left(providerId.indexOf(QChar(0)));
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    return name;
}
