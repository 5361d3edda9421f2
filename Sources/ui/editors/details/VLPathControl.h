#pragma once

#include "ui/editors/controls/VLElidedLabel.h"

// A file shown as its path, read-only: a text is taken as a path, a URL as
// its file; anything else (the files differ, none) shows nothing. A path too
// long for the row is cut in the middle, keeping its start and the file name.
class VLPathControl : public VLElidedLabel {
    Q_OBJECT
public:
    explicit VLPathControl(QWidget *parent = nullptr);
    void setObjectValue(const QVariant &value);
    // The whole path, as it was given.
    QString path() const { return fullText(); }
};
