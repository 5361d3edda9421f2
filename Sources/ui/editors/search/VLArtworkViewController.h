#pragma once

#include "ui/editors/search/VLPopover.h"

#include <QImage>
#include <QList>

#include <VLMedia/VLMetaData.h>

#include <functional>

class QListWidget;
class QListWidgetItem;

// The artwork picker: the artworks of the editor's record that are images
// (the empty slot is left out), each with its size as tool tip; a click
// hands the picture to `chosen` and closes the picker. An artwork found
// online shows once its picture has arrived and leaves the list when its
// load fails; until then it cannot be chosen.
class VLArtworkViewController : public VLPopover {
    Q_OBJECT
public:
    VLArtworkViewController(const VLArtworkList &artworks, std::function<void(const QImage &)> chosen,
                            QWidget *parent = nullptr);
    QListWidget *listView() const { return m_list; }
    void choose(int row);

private:
    void showPicture(QListWidgetItem *item, const QImage &picture);
    void artworkLoaded(QListWidgetItem *item);

    QListWidget *m_list;
    VLArtworkList m_artworks;
    std::function<void(const QImage &)> m_chosen;
};
