#pragma once

#include <QList>
#include <QUrl>

// Shows files selected in the user's file manager through
// org.freedesktop.FileManager1; where no file manager answers, the first
// file's folder is opened instead.
namespace VLFileRevealer {
void reveal(const QList<QUrl> &urls);
}
