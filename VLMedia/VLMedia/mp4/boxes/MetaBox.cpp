/*
 * Peeks on a copy: hdlr in bytes 4 to 7 means children start immediately, without a prefix.
 */
#include "MetaBox.h"

#include "../ByteReader.h"

namespace vl::mp4 {

bool MetaBox::parsePayload(ByteReader &reader, ParseContext &context)
{
    ByteReader peek = reader;
    peek.u32();
    setPrefix(peek.u32() == fourCC("hdlr") ? Prefix::None : Prefix::Full);
    return ContainerBox::parsePayload(reader, context);
}

} // namespace vl::mp4
