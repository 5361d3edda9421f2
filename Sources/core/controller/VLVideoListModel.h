#pragma once

#include <QAbstractListModel>
#include <QList>

#include <functional>

#include <memory>

class VLVideo;

// The visible list of videos (the pending list or the queue), a snapshot that
// VLVideoController fills and then keeps up to date. Rows are videos; a
// video's row is refreshed when its status, progress or file name changes.
// Main thread only.
class VLVideoListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        VideoRole = Qt::UserRole + 1,  // std::shared_ptr<VLVideo>
        UniqueIDRole,                  // imageUID
        StatusRole,                    // qint64
        ProgressRole,                  // double
        FileURLRole,                   // QUrl
    };

    // Answers the roles this model does not know (the windows' titles and
    // accessible texts); an invalid value when it has none.
    using RoleProvider = std::function<QVariant(const VLVideo &video, int role)>;

    explicit VLVideoListModel(QObject *parent = nullptr);
    ~VLVideoListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<std::shared_ptr<VLVideo>> &videos() const { return m_videos; }
    std::shared_ptr<VLVideo> videoAt(int row) const;
    int rowOfVideo(const VLVideo *video) const;

    void setRoleProvider(RoleProvider provider) { m_roleProvider = std::move(provider); }
    // Tells the views that the video's row changed (a value a provided role
    // reads).
    void refreshVideo(const VLVideo *video);

    // Replaces the whole content.
    void setVideos(const QList<std::shared_ptr<VLVideo>> &videos);
    // Inserts at `row`, clamped to 0..rowCount().
    void insertVideos(int row, const QList<std::shared_ptr<VLVideo>> &videos);
    // Removes the rows of these videos; videos not shown are ignored.
    void removeVideos(const QList<std::shared_ptr<VLVideo>> &videos);

private:
    void watch(VLVideo *video);
    void unwatch(VLVideo *video);
    void refresh(const VLVideo *video);

    QList<std::shared_ptr<VLVideo>> m_videos;
    RoleProvider m_roleProvider;
};
