/*
 * Asks the newsletter question in a modal dialog built entirely in the constructor. Each button
 * goes through choose(), which stores the choice with the address and accepts the dialog. ask()
 * runs the dialog and reads that stored answer once it closes, so acceptance means that a button
 * was clicked, whichever it was.
 */
#include "ui/newsletter/VLNewsletterAlert.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

VLNewsletterAlert::VLNewsletterAlert(const QString &prefilledAddress, QWidget *parent)
    : QDialog(parent)
    , m_address(new QLineEdit(prefilledAddress, this))
{
    const QString message = tr("Welcome to Vidlore!");
    setWindowTitle(message);
    setModal(true);

    auto *icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(QApplication::windowIcon().pixmap(iconSize, iconSize));

    auto *messageLabel = new QLabel(message, this);
    QFont bold = messageLabel->font();
    bold.setBold(true);
    messageLabel->setFont(bold);
    auto *informativeLabel = new QLabel(
        tr("Thanks for using Vidlore. Subscribe to our list to keep up to date with all the latest features in Vidlore!"),
        this);
    informativeLabel->setWordWrap(true);

    m_address->setPlaceholderText(tr("Email Address"));
    m_address->setAccessibleName(tr("Email Address"));
    m_address->setFixedSize(300, 24);

    auto *join = new QPushButton(tr("Join"), this);
    auto *later = new QPushButton(tr("Later"), this);
    auto *never = new QPushButton(tr("Don't ask again"), this);
    // Return in the address field, which has the focus at the start, therefore clicks Join.
    join->setDefault(true);
    connect(join, &QPushButton::clicked, this, [this] { choose(VLNewsletter::Choice::Join); });
    connect(later, &QPushButton::clicked, this, [this] { choose(VLNewsletter::Choice::Later); });
    connect(never, &QPushButton::clicked, this, [this] { choose(VLNewsletter::Choice::DontAskAgain); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(never);
    // The stretch pushes "Don't ask again" to the left, apart from the other two.
    buttons->addStretch(1);
    buttons->addWidget(later);
    buttons->addWidget(join);

    auto *text = new QVBoxLayout;
    text->addWidget(messageLabel);
    text->addWidget(informativeLabel);
    text->addWidget(m_address);
    text->addSpacing(8);
    text->addLayout(buttons);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(text, 1);
    // The width is the larger of the hint and 460: a hint of 400 gives 460, one of 520 stays 520.
    setFixedWidth(sizeHint().width() < 460 ? 460 : sizeHint().width());
    m_address->setFocus();
}

void VLNewsletterAlert::choose(VLNewsletter::Choice choice)
{
    // The answer must be stored before accept(), which ends exec() and lets ask() read it. The
    // address is taken as it stands at the click, also for Later and Don't ask again.
    m_answer = {choice, m_address->text()};
    accept();
}

VLNewsletter::Answer VLNewsletterAlert::ask(const QString &prefilledAddress)
{
    VLNewsletterAlert alert(prefilledAddress);
    // Escape and closing the window count as "Later".
    if (alert.exec() != QDialog::Accepted)
        return {VLNewsletter::Choice::Later, QString()};
    return alert.answer();
}
