#include "ui/editors/controls/VLArtworkView.h"

#include "VLLogger.h"
#include "VLUserPrompt.h"
#include "core/video/VLDroppedFiles.h"
#include "ui/files/VLUserFileCall.h"

#include <VLMedia/platform/VLPictureDecoder.h>
#include <VLMedia/platform/VLDispatchQueue.h>

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The first picture format another program offers ("image/png"...); empty
// when it offers none.
QString artworkViewPictureFormat(const QMimeData *data)
{
    const QStringList formats = data->formats();
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [](const QString &format) { return format.startsWith(QLatin1String("image/")); });
    return found == formats.end() ? QString() : *found;
}

} // namespace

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
    // A dropped file still being read is for what was shown before; the same
    // picture shown again (a refresh) keeps it.
    if (image.cacheKey() != m_image.cacheKey() && image != m_image) {
        ++m_shownGeneration;
        // Its wait is no longer this picture's: it is told once read.
        m_readingGeneration = 0;
        m_imageView->setToolTip(QString());
    }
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
    const QMimeData *data = event->mimeData();
    if (isEnabled() && (data->hasImage() || data->hasUrls() || !artworkViewPictureFormat(data).isEmpty()))
        event->acceptProposedAction();
}

void VLArtworkView::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    // Picture bytes from another program and dropped files are decoded within
    // bounds; a picture dragged inside the program comes as it is.
    QImage image;
    if (const QString format = artworkViewPictureFormat(data); !format.isEmpty())
        image = VLPictureDecoder::decode(data->data(format));
    else if (data->hasImage())
        image = qvariant_cast<QImage>(data->imageData());
    const QList<QUrl> urls = data->urls();
    if (image.isNull() && !urls.isEmpty() && urls.first().isLocalFile()) {
        // A file is read in the background (reading waits on its drive) and
        // taken once read, unless the view shows something else by then.
        event->acceptProposedAction();
        const QPointer<VLArtworkView> self(this);
        const quint64 generation = ++m_dropGeneration;
        const quint64 shown = m_shownGeneration;
        // A read its drive holds says so, naming the drive's folder (from
        // the path alone: a look at it would wait on the drive).
        m_readingGeneration = generation;
        QTimer::singleShot(VLUserFileCall::NoticeDelay, this,
                           [this, generation, folder = QDir::toNativeSeparators(QFileInfo(urls.first().toLocalFile()).path())] {
                               if (m_readingGeneration != generation)
                                   return;
                               const QString note = tr("Waiting for the drive of \u201c%1\u201d to answer\u2026").arg(folder);
                               m_imageView->setToolTip(note);
                               m_imageView->setAccessibleDescription(note);
                           });
        VLDispatchQueue::global()->async([self, generation, shown, path = urls.first().toLocalFile()] {
            // The same reading as a picture dropped on a tile: the same forms
            // are taken, and one that is not is told with why.
            QString problem;
            const QImage read = VLDroppedFiles::readPicture(path, &problem);
            QMetaObject::invokeMethod(qApp, [self, generation, shown, read, path, problem] {
                if (self && self->m_readingGeneration == generation) {
                    self->m_readingGeneration = 0;
                    self->m_imageView->setToolTip(QString());
                    self->showImage();
                }
                if (self && self->m_dropGeneration != generation && problem.isEmpty())
                    return; // a later drop replaces it
                QString refusal = problem;
                if (refusal.isEmpty() && (!self || self->m_shownGeneration != shown))
                    refusal = tr("another picture was shown before it was read; drop it again.");
                if (refusal.isEmpty()) {
                    self->takeImage(read);
                    return;
                }
                VLLogWarning(QStringLiteral("The picture %1 is not used: %2").arg(path, refusal));
                VLUserPrompt::shared()->presentError(
                    tr("\u201c%1\u201d was not used as the artwork: %2").arg(QDir::toNativeSeparators(path), refusal));
            });
        });
        return;
    }
    if (image.isNull() || image.width() == 0)
        return;
    event->acceptProposedAction();
    ++m_dropGeneration;
    takeImage(image);
}

void VLArtworkView::takeImage(const QImage &image)
{
    if (image.isNull() || image.width() == 0)
        return;
    m_image = image;
    showImage();
    emit artworkChanged(m_image);
}
