#pragma once

#include "base/vocabulary/VLVocabularies.h"
#include "ui/menus/VLMenu.h"

// The advisory ratings None 0, Clean 2, Explicit 4; tag = the rating.
class VLAdvisoryRatingMenu : public VLMenu {
    Q_OBJECT

public:
    explicit VLAdvisoryRatingMenu(QObject *parent = nullptr);
    // Title -> value, in menu order.
    static VLVocabularies::NamedValues advisoryRatings();
};
