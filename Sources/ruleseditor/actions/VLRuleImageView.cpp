/*
 * Shows one of three states as the control's value: the file's own artwork, a chosen picture, or
 * nothing. The checked state of m_fileButton and the image in m_image hold that state between
 * them, and objectValue() reads it from there. chooseArtwork() asks for a path, decodes the
 * picture through m_pictureRead and hands the result to setObjectValue(), the same entry that
 * stored values use. Whatever sets the value first cancels a read still running, so a late picture
 * cannot overwrite a newer choice.
 */
#include "ruleseditor/actions/VLRuleImageView.h"

#include "ruleseditor/actions/VLRuleActionViewGeometry.h"
#include "ruleseditor/actions/VLRuleFileChooser.h"

#include <VLMedia/platform/VLPictureDecoder.h>

#include <QFileInfo>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kExistingArtwork = QStringLiteral("{%1}").arg(QStringLiteral("movieMetadata.artwork"));

QPushButton *smallButton(const QString &title, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    QFont small = button->font();
    small.setPointSize(11);
    button->setFont(small);
    button->setAccessibleName(title);
    // The button gets 16 pixels on either side of its text: a title 60 pixels wide makes a button
    // 92 wide.
    button->resize(button->fontMetrics().horizontalAdvance(title) + 16 + 16, button->sizeHint().height());
    return button;
}

} // namespace

VLRuleImageView::VLRuleImageView(const QRect &frame, QWidget *parent)
    : QWidget(parent)
{
    setGeometry(frame);
    setAccessibleName(tr("Artwork"));
    m_fileButton = smallButton(tr("Use Existing"), this);
    m_fileButton->setCheckable(true);
    m_fileButton->move(0, 1);
    // Unchecking needs no work: the image was dropped when the button was checked, so the value is
    // then empty.
    connect(m_fileButton, &QPushButton::toggled, this, [this](bool on) {
        if (on)
            useExisting();
    });
    m_chooseButton = smallButton(tr("Choose..."), this);
    // right() is the last pixel inside the button, hence the + 1 before the gap of 8: a button at
    // 0 that is 100 wide has right() 99, and the next one starts at 108.
    m_chooseButton->move(m_fileButton->geometry().right() + 1 + 8, 1);
    connect(m_chooseButton, &QPushButton::clicked, this, &VLRuleImageView::chooseArtwork);
    m_previewButton = new QToolButton(this);
    m_previewButton->setAutoRaise(true);
    m_previewButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    m_previewButton->setAccessibleName(tr("Show Artwork"));
    const int side = std::max(frame.height(), 20);
    m_previewButton->setGeometry(m_chooseButton->geometry().right() + 1 + 8, 0, side, side);
    m_previewButton->setEnabled(false);
    connect(m_previewButton, &QToolButton::clicked, this, &VLRuleImageView::showArtwork);
}

VLRuleImageView::~VLRuleImageView()
{
    // The popup has no parent widget that would delete it. The QPointer is null when it was not
    // made, and deleting null does nothing.
    delete m_popover.data();
}

void VLRuleImageView::setFrame(const QRect &frame, int superviewWidth)
{
    setGeometry(VLRuleActionViewGeometry::controlFrame(superviewWidth, frame));
}

void VLRuleImageView::useExisting()
{
    // Without the cancel, the picture would arrive later and uncheck the button again through
    // setObjectValue().
    if (m_pictureRead.isRunning()) {
        m_pictureRead.cancel();
        showReading(QString());
    }
    m_image = QImage();
    m_previewSize = QSize();
    m_previewButton->setEnabled(false);
}

QVariant VLRuleImageView::objectValue() const
{
    // The button comes before the image; with neither, the value is an invalid QVariant.
    if (m_fileButton->isChecked())
        return kExistingArtwork;
    if (!m_image.isNull())
        return m_image;
    return {};
}

void VLRuleImageView::setObjectValue(const QVariant &value)
{
    // A picture still being read was for what was shown before.
    if (m_pictureRead.isRunning()) {
        m_pictureRead.cancel();
        showReading(QString());
    }
    // A null image does not count as a picture: it falls through to the code below, where its
    // empty text clears the control.
    if (value.typeId() == QMetaType::QImage && !value.value<QImage>().isNull()) {
        const QSignalBlocker blocker(m_fileButton);
        m_fileButton->setChecked(false);
        m_image = value.value<QImage>();
        m_previewSize = VLRuleActionViewGeometry::previewSize(m_image.size());
        m_previewButton->setEnabled(true);
        // The popup's label holds a scaled copy of the previous picture, so it is dropped and
        // showArtwork() builds a new one.
        delete m_popover.data();
        return;
    }
    const bool existing = value.isValid() && !value.toString().isEmpty();
    // Signals are blocked because useExisting() is called directly below; it has to run for an
    // empty value too, when the button ends up unchecked and no toggle would call it.
    const QSignalBlocker blocker(m_fileButton);
    m_fileButton->setChecked(existing);
    useExisting();
}

void VLRuleImageView::chooseArtwork()
{
    QStringList extensions;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions.append(QString::fromLatin1(format));
    const QString path = VLRuleFileChooser::chooseFileToOpen(window(), QString(), extensions);
    if (path.isEmpty())
        return;
    // The picture may be on a drive that does not answer: it is read in the
    // background and taken once read, unless another value came meanwhile.
    struct Decoded {
        QImage image;
        QString problem;
    };
    const QString name = QFileInfo(path).fileName();
    // The decoding step captures only the path, by value, and so touches no widget; the two steps
    // that use the control capture this.
    m_pictureRead.run(
        [path] {
            Decoded decoded;
            decoded.image = VLPictureDecoder::decodeFile(path, &decoded.problem);
            return decoded;
        },
        [this, name](const Decoded &decoded) {
            showReading(QString());
            if (!decoded.image.isNull()) {
                setObjectValue(decoded.image);
                return;
            }
            auto *box = new QMessageBox(QMessageBox::Warning, tr("Artwork"),
                                        tr("The picture \u201c%1\u201d cannot be used: %2").arg(name, decoded.problem),
                                        QMessageBox::Ok, window());
            box->setObjectName(QStringLiteral("RuleArtworkError"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setWindowModality(Qt::WindowModal);
            // open() returns at once, and the box deletes itself when it is closed.
            box->open();
        },
        [this, name] { showReading(tr("Reading \u201c%1\u201d\u2026").arg(name)); });
}

void VLRuleImageView::showReading(const QString &status)
{
    // Told on the Choose button, whose room the control has.
    m_chooseButton->setToolTip(status);
    m_chooseButton->setAccessibleDescription(status);
    // Only the text changes, not the width: the buttons beside it are placed from its geometry in
    // the constructor.
    m_chooseButton->setText(status.isEmpty() ? tr("Choose...") : tr("Reading\u2026"));
}

void VLRuleImageView::showArtwork()
{
    if (m_image.isNull())
        return;
    // The popup is kept between showings. It cannot show an old picture, since setObjectValue()
    // deletes it when it takes a new one.
    if (!m_popover) {
        m_popover = new QFrame(nullptr, Qt::Popup);
        auto *layout = new QVBoxLayout(m_popover);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *imageView = new QLabel(m_popover);
        imageView->setPixmap(QPixmap::fromImage(
            m_image.scaled(m_previewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        layout->addWidget(imageView);
    }
    m_popover->move(m_previewButton->mapToGlobal(QPoint(m_previewButton->width(), 0)));
    m_popover->show();
}
