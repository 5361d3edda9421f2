#pragma once

#include "ui/editors/search/VLPopover.h"

#include <QImage>
#include <QList>

#include <functional>

class QListWidget;

// The artwork picker: the artworks of the editor's record that are images
// (the empty slot is left out), each with its size as tool tip; a click
// hands the image to `chosen` and closes the picker.
class VLArtworkViewController : public VLPopover {
    Q_OBJECT
public:
    VLArtworkViewController(const QList<QImage> &artworks, std::function<void(const QImage &)> chosen,
                            QWidget *parent = nullptr);
    QListWidget *listView() const { return m_list; }
    void choose(int row);

private:
    QListWidget *m_list;
    QList<QImage> m_artworks;
    std::function<void(const QImage &)> m_chosen;
};
