#pragma once

#include "ruleseditor/actions/VLRuleValueControl.h"
#include "ui/files/VLUserFileCall.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <QFrame>
class QLabel;
class QPushButton;
class QToolButton;

// The artwork control: "Use Existing" takes the artwork of the file's own
// metadata ("{movieMetadata.artwork}"), "Choose..." a picture file whose
// image becomes the value; the preview button shows the chosen picture. The
// picture is read in the background: the Choose button says while it is, and
// a picture that cannot be read is told.
class VLRuleImageView : public QWidget, public VLRuleValueControl {
    Q_OBJECT
public:
    explicit VLRuleImageView(const QRect &frame, QWidget *parent = nullptr);
    ~VLRuleImageView() override;

    QVariant objectValue() const override;
    void setObjectValue(const QVariant &value) override;
    void setFrame(const QRect &frame, int superviewWidth);

    QPushButton *fileButton() const { return m_fileButton; }
    QPushButton *chooseButton() const { return m_chooseButton; }
    QToolButton *previewButton() const { return m_previewButton; }
    // The size the preview shows the chosen image at.
    QSize previewSize() const { return m_previewSize; }

    void useExisting();
    void chooseArtwork();
    void showArtwork();

private:
    // An empty status: not reading.
    void showReading(const QString &status);

    QPushButton *m_fileButton = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QToolButton *m_previewButton = nullptr;
    QPointer<QFrame> m_popover;
    QImage m_image;
    QSize m_previewSize;
    VLUserFileCall m_pictureRead{this};
};
