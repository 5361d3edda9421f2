#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QToolButton;

// The artwork row's control: the image and the "Choose Artwork" button. The
// user replaces the image by dropping an image file (read in the background)
// or picture bytes, and removes it with Delete or Backspace; `artworkChanged`
// then carries the new image (null when removed). The button is enabled only
// with at least two artworks to choose from.
class VLArtworkView : public QWidget {
    Q_OBJECT
public:
    explicit VLArtworkView(QWidget *parent = nullptr);

    QLabel *imageView() const { return m_imageView; }
    QToolButton *searchButton() const { return m_searchButton; }
    void setObjectValue(const QImage &image);
    QImage image() const { return m_image; }
    void setEnabled(bool enabled, qsizetype artworkCount);

signals:
    void artworkChanged(const QImage &image);
    void searchRequested(QWidget *sender);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void showImage();
    // A dropped picture: shown and told, unless it is empty.
    void takeImage(const QImage &image);

    QLabel *m_imageView;
    QToolButton *m_searchButton;
    QImage m_image;
    // Count drops and the values shown: a file read in the background is
    // taken only while nothing came after its drop. A later drop wins in
    // silence; another picture shown meanwhile (another video) is told.
    quint64 m_dropGeneration = 0;
    quint64 m_shownGeneration = 0;
    // The drop whose file is being read; 0 when none is.
    quint64 m_readingGeneration = 0;
};
