/*
 * Shows the pictures of an artwork list as icons and hands the chosen one to a callback. Row n of
 * the list widget and entry n of m_artworks are the same artwork, so both grow and shrink
 * together. Pictures already there are drawn in the constructor; lazy ones get a blank item that
 * artworkLoaded() later fills or removes.
 */
#include "ui/editors/search/VLArtworkViewController.h"

#include "services/operations/VLAsyncImage.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace {

// An image without width is no image.
bool isDrawable(const QImage &image)
{
    return !image.isNull() && image.width() > 0 && image.height() > 0;
}

} // namespace

VLArtworkViewController::VLArtworkViewController(const VLArtworkList &artworks,
                                                 std::function<void(const QImage &)> chosen, QWidget *parent)
    : VLPopover(parent), m_list(new QListWidget(this)), m_chosen(std::move(chosen))
{
    setObjectName(QStringLiteral("VLArtworkViewController"));
    setAccessibleName(tr("Artworks"));
    m_list->setAccessibleName(tr("Results"));
    m_list->setViewMode(QListView::IconMode);
    m_list->setIconSize(QSize(96, 96));
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
    for (const VLArtworkValue &artwork : artworks) {
        const bool drawable = isDrawable(artwork.image());
        // A lazy artwork without a picture is kept, since its picture may still arrive.
        if (!drawable && !artwork.isLazy())
            continue;
        auto *item = new QListWidgetItem(QString());
        // Both lists must hold the entry before the load is asked for: when that returns false,
        // artworkLoaded() runs at once and looks the row up.
        m_artworks.append(artwork);
        m_list->addItem(item);
        if (drawable)
            showPicture(item, artwork.image());
        else if (!VLAsyncImage::whenArtworkLoaded(artwork, this, [this, item] { artworkLoaded(item); }))
            artworkLoaded(item);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_list);
    resize(340, 260);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
}

void VLArtworkViewController::showPicture(QListWidgetItem *item, const QImage &picture)
{
    item->setIcon(QIcon(QPixmap::fromImage(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
    // The size told is that of the full picture, not of the icon: 400 by 600 is drawn at 64 by 96
    // but reads "400 x 600".
    const QString size = QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height());
    item->setToolTip(size);
    item->setData(Qt::AccessibleTextRole, size);
}

void VLArtworkViewController::artworkLoaded(QListWidgetItem *item)
{
    // The row is looked up now because failed loads shift it: after row 0 is removed, the item
    // made as row 2 is row 1.
    const int row = m_list->row(item);
    if (row < 0 || row >= m_artworks.size())
        return;
    const QImage picture = m_artworks.at(row).image();
    if (isDrawable(picture)) {
        showPicture(item, picture);
        return;
    }
    m_artworks.removeAt(row);
    // takeItem() gives up ownership, so the item must be deleted here.
    delete m_list->takeItem(row);
}

void VLArtworkViewController::choose(int row)
{
    if (row < 0 || row >= m_artworks.size())
        return;
    const QImage image = m_artworks.at(row).image();
    if (!isDrawable(image))
        return;
    // Copied first, so that the call after close() does not need this object's members.
    const auto chosen = m_chosen;
    close();
    if (chosen)
        chosen(image);
}
