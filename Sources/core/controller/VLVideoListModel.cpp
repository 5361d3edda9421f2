/*
 * Serves a flat list of shared video pointers to Qt views and keeps the rows current. Each change
 * of content is announced to the views and connects or disconnects the signals of the videos
 * concerned. A listed video's signal runs through refresh, which finds its row and emits
 * dataChanged, whereupon views ask data again. Roles without a case in data go to the role
 * provider, if one is set.
 */
#include "core/controller/VLVideoListModel.h"

#include "core/video/VLVideo.h"

VLVideoListModel::VLVideoListModel(QObject *parent) : QAbstractListModel(parent) {}

// The videos are shared and may outlive the model. Their signals are cut while m_videos still
// exists, as a refresh would search it.
VLVideoListModel::~VLVideoListModel()
{
    for (const auto &video : std::as_const(m_videos))
        unwatch(video.get());
}

int VLVideoListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_videos.size());
}

QVariant VLVideoListModel::data(const QModelIndex &index, int role) const
{
    const std::shared_ptr<VLVideo> video = videoAt(index.row());
    if (!index.isValid() || !video)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return video->fileName();
    case VideoRole:
        return QVariant::fromValue(video);
    case UniqueIDRole:
        return video->imageUID();
    case StatusRole:
        return qint64(video->status());
    case ProgressRole:
        return video->progress();
    case FileURLRole:
        return video->fileURL();
    default:
        return m_roleProvider ? m_roleProvider(*video, role) : QVariant();
    }
}

QHash<int, QByteArray> VLVideoListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(VideoRole, "video");
    names.insert(UniqueIDRole, "uniqueID");
    names.insert(StatusRole, "status");
    names.insert(ProgressRole, "progress");
    names.insert(FileURLRole, "fileURL");
    return names;
}

std::shared_ptr<VLVideo> VLVideoListModel::videoAt(int row) const
{
    return row >= 0 && row < m_videos.size() ? m_videos.at(row) : nullptr;
}

int VLVideoListModel::rowOfVideo(const VLVideo *video) const
{
    for (int row = 0; row < m_videos.size(); ++row) {
        if (m_videos.at(row).get() == video)
            return row;
    }
    return -1;
}

void VLVideoListModel::setVideos(const QList<std::shared_ptr<VLVideo>> &videos)
{
    beginResetModel();
    // Cut before the new ones are connected: a video in both lists would otherwise be connected
    // twice and refresh its row twice per change.
    for (const auto &video : std::as_const(m_videos))
        unwatch(video.get());
    m_videos = videos;
    for (const auto &video : std::as_const(m_videos))
        watch(video.get());
    endResetModel();
}

void VLVideoListModel::insertVideos(int row, const QList<std::shared_ptr<VLVideo>> &videos)
{
    if (videos.isEmpty())
        return;
    row = std::clamp(row, 0, int(m_videos.size()));
    // The last row is inclusive: two videos put at row 9 of a list of three are clamped to row 3
    // and announced as rows 3 to 4.
    beginInsertRows(QModelIndex(), row, row + int(videos.size()) - 1);
    for (int i = 0; i < videos.size(); ++i) {
        m_videos.insert(row + i, videos.at(i));
        watch(videos.at(i).get());
    }
    endInsertRows();
}

void VLVideoListModel::removeVideos(const QList<std::shared_ptr<VLVideo>> &videos)
{
    for (const auto &video : videos) {
        // Looked up anew each time, since a removal moves the rows below it up by one.
        const int row = rowOfVideo(video.get());
        if (row < 0)
            continue;
        beginRemoveRows(QModelIndex(), row, row);
        unwatch(video.get());
        m_videos.removeAt(row);
        endRemoveRows();
    }
}

void VLVideoListModel::watch(VLVideo *video)
{
    const auto refreshThis = [this, video] { refresh(video); };
    connect(video, &VLVideo::statusChanged, this, refreshThis);
    connect(video, &VLVideo::progressChanged, this, refreshThis);
    connect(video, &VLVideo::fileNameChanged, this, refreshThis);
    connect(video, &VLVideo::errorTextChanged, this, refreshThis);
    connect(video, &VLVideo::destinationWaitingChanged, this, refreshThis);
    connect(video, &VLVideo::dropWaitingChanged, this, refreshThis);
}

void VLVideoListModel::unwatch(VLVideo *video)
{
    // The null arguments match every signal and slot, which also reaches the lambdas that watch
    // connected with this model as context.
    disconnect(video, nullptr, this, nullptr);
}

void VLVideoListModel::refreshVideo(const VLVideo *video)
{
    refresh(video);
}

void VLVideoListModel::refresh(const VLVideo *video)
{
    const int row = rowOfVideo(video);
    // No roles are named, so views take all of them as changed, those of the role provider
    // included.
    if (row >= 0)
        emit dataChanged(index(row), index(row));
}
