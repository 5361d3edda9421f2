#include "ui/editors/search/VLArtworkViewController.h"

#include <QListWidget>
#include <QVBoxLayout>

VLArtworkViewController::VLArtworkViewController(const QList<QImage> &artworks,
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
    for (const QImage &artwork : artworks) {
        // An image without width is no image.
        if (artwork.isNull() || artwork.width() == 0 || artwork.height() == 0)
            continue;
        m_artworks.append(artwork);
        auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(artwork.scaled(96, 96, Qt::KeepAspectRatio,
                                                                                 Qt::SmoothTransformation))),
                                         QString());
        const QString size = QStringLiteral("%1 x %2").arg(artwork.width()).arg(artwork.height());
        item->setToolTip(size);
        item->setData(Qt::AccessibleTextRole, size);
        m_list->addItem(item);
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_list);
    resize(340, 260);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *item) { choose(m_list->row(item)); });
}

void VLArtworkViewController::choose(int row)
{
    if (row < 0 || row >= m_artworks.size())
        return;
    const QImage image = m_artworks.at(row);
    const auto chosen = m_chosen;
    close();
    if (chosen)
        chosen(image);
}
