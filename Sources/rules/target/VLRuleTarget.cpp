/*
 * Gives the interface's virtual destructor its one definition outside the header.
 */
#include "rules/target/VLRuleTarget.h"

VLRuleTarget::~VLRuleTarget() = default;
