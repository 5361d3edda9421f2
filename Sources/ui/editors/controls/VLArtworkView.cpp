#include "ui/editors/controls/VLArtworkView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QToolButton>
#include <QVBoxLayout>

VLArtworkView::VLArtworkView(QWidget *parent)
    : QWidget(parent), m_imageView(new QLabel(this)), m_searchButton(new QToolButton(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_imageView, 1);
    layout->addWidget(m_searchButton, 0, Qt::AlignRight);
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setWordWrap(true);
    m_imageView->setMinimumSize(1, 1);
    m_imageView->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_imageView->setAccessibleName(tr("Artwork"));
    m_searchButton->setText(tr("Choose…"));
    m_searchButton->setAccessibleName(tr("Choose Artwork"));
    m_searchButton->setFocusPolicy(Qt::StrongFocus);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    connect(m_searchButton, &QToolButton::clicked, this, [this] { emit searchRequested(m_searchButton); });
}

void VLArtworkView::setObjectValue(const QImage &image)
{
    m_image = image;
    showImage();
}

void VLArtworkView::setEnabled(bool enabled, qsizetype artworkCount)
{
    QWidget::setEnabled(enabled);
    m_searchButton->setEnabled(enabled && artworkCount >= 2);
    showImage();
}

void VLArtworkView::showImage()
{
    if (m_image.isNull() || m_image.width() == 0) {
        // An empty area says so, and how to fill it while that is possible.
        const QString hint = isEnabled() ? tr("No artwork. Drop a picture here.") : tr("No artwork.");
        m_imageView->setText(hint);
        m_imageView->setAccessibleDescription(hint);
        return;
    }
    m_imageView->setAccessibleDescription(QString());
    m_imageView->setPixmap(QPixmap::fromImage(
        m_image.scaled(m_imageView->size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void VLArtworkView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    showImage();
}

void VLArtworkView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        m_image = QImage();
        showImage();
        emit artworkChanged(m_image);
        return;
    }
    QWidget::keyPressEvent(event);
}

void VLArtworkView::dragEnterEvent(QDragEnterEvent *event)
{
    if (isEnabled() && (event->mimeData()->hasImage() || event->mimeData()->hasUrls()))
        event->acceptProposedAction();
}

void VLArtworkView::dropEvent(QDropEvent *event)
{
    QImage image = qvariant_cast<QImage>(event->mimeData()->imageData());
    const QList<QUrl> urls = event->mimeData()->urls();
    if (image.isNull() && !urls.isEmpty() && urls.first().isLocalFile())
        image = QImageReader(urls.first().toLocalFile()).read();
    if (image.isNull() || image.width() == 0)
        return;
    event->acceptProposedAction();
    m_image = image;
    showImage();
    emit artworkChanged(m_image);
}
