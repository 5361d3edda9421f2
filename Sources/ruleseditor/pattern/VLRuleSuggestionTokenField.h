#pragma once

#include <QListWidget>
#include <QStringList>

// The read-only palette of every label a pattern can use, sorted by display
// string. Its tokens are only dragged out into pattern fields; the palette
// takes no focus and no edits.
class VLRuleSuggestionTokenField : public QListWidget {
    Q_OBJECT
public:
    explicit VLRuleSuggestionTokenField(QWidget *parent = nullptr);

    // "fileName" and the metadata keys offered, in their unsorted order.
    static QStringList paletteNames();
    // The palette's labels ("{name}") in display order.
    QStringList tokenStrings() const;

    // The dragged tokens in the pattern field's payload.
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
};
