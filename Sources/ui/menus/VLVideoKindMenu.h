#pragma once

#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLMenu.h"

// The kinds of video; tag = the metadata record's video kind.
class VLVideoKindMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLVideoKindMenu(QObject *parent = nullptr);
    // Title -> value, in menu order.
    static VLVocabularies::NamedValues videoKinds();
};
