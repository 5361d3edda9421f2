#pragma once

#include <QLineEdit>

// A file shown as its path, read-only: a text is taken as a path, a URL as
// its file; anything else (the files differ, none) shows nothing.
class VLPathControl : public QLineEdit {
    Q_OBJECT
public:
    explicit VLPathControl(QWidget *parent = nullptr);
    void setObjectValue(const QVariant &value);
};
