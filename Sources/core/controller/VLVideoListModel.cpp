#include "core/controller/VLVideoListModel.h"

VLVideoListModel::VLVideoListModel(QObject *parent) : QAbstractListModel(parent) {}
VLVideoListModel::~VLVideoListModel() = default;
int VLVideoListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_videos.size()); }
QVariant VLVideoListModel::data(const QModelIndex &, int) const { return {}; }
QHash<int, QByteArray> VLVideoListModel::roleNames() const { return QAbstractListModel::roleNames(); }
std::shared_ptr<VLVideo> VLVideoListModel::videoAt(int row) const
{
    return row >= 0 && row < m_videos.size() ? m_videos.at(row) : nullptr;
}
int VLVideoListModel::rowOfVideo(const VLVideo *) const { return -1; }
void VLVideoListModel::setVideos(const QList<std::shared_ptr<VLVideo>> &) {}
void VLVideoListModel::insertVideos(int, const QList<std::shared_ptr<VLVideo>> &) {}
void VLVideoListModel::removeVideos(const QList<std::shared_ptr<VLVideo>> &) {}
void VLVideoListModel::watch(VLVideo *) {}
void VLVideoListModel::unwatch(VLVideo *) {}
void VLVideoListModel::refresh(VLVideo *) {}
