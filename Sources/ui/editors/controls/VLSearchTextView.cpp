/*
 * Lays out a stretching text field beside a search button and turns a click on the button into a
 * search request. The click runs search(), which commits the field's edit before it emits, so a
 * receiver finds the typed text already written. The video kind is only stored here and passed
 * along with the request.
 */
#include "ui/editors/controls/VLSearchTextView.h"

#include "ui/editors/controls/VLEditorSupport.h"
#include "ui/editors/controls/VLTextField.h"
#include "ui/resources/VLImages.h"

#include <QHBoxLayout>
#include <QToolButton>

VLSearchTextView::VLSearchTextView(const QString &title, qint64 videoKind, QWidget *parent)
    : QWidget(parent), m_textField(new VLTextField(this)), m_searchButton(new QToolButton(this)), m_videoKind(videoKind)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_textField, 1);
    layout->addWidget(m_searchButton);
    m_textField->setAccessibleName(title);
    m_searchButton->setIcon(VLImages::themedIcon({QStringLiteral("edit-find"), QStringLiteral("system-search")},
                                                 VLImages::Glyph::Search));
    m_searchButton->setText(tr("Search"));
    m_searchButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_searchButton->setAccessibleName(tr("Search %1").arg(title));
    m_searchButton->setToolTip(m_searchButton->accessibleName());
    m_searchButton->setFocusPolicy(Qt::StrongFocus);
    // Focus given to the control as a whole lands in the text field.
    setFocusProxy(m_textField);
    connect(m_searchButton, &QToolButton::clicked, this, &VLSearchTextView::search);
}

void VLSearchTextView::setObjectValue(const QString &text) { m_textField->setObjectValue(text); }

void VLSearchTextView::search()
{
    // Ends the edit so that the typed text is written before the search.
    VLEditorSupport::commitEditing(m_textField);
    // The kind is read after the commit, so a handler of the ended edit that calls setVideoKind
    // still decides what is searched.
    emit searchRequested(m_searchButton, m_videoKind);
}
