#pragma once

#include "../ContainerBox.h"

namespace vl::mp4 {

// "meta" in both forms: the ISO full box (udta.meta of iTunes-style tags)
// and the QuickTime plain container, told apart by where "hdlr" starts.
class MetaBox : public ContainerBox {
public:
    MetaBox() : ContainerBox(fourCC("meta"), Prefix::Full) {}
    bool parsePayload(ByteReader &reader, ParseContext &context) override;
};

} // namespace vl::mp4
