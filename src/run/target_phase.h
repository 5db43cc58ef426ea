#pragma once

#include "platform/system.h"
#include "revision/keyword_list.h"
#include "revision/revision_info.h"
#include "run/reporter.h"

namespace quillet {

// Loads the prototype and writes the target file from it. Throws the Failure of the step that
// failed (OPRO, SPRO, RPRO, KEYL, ETAR, WTAR), and std::bad_alloc when memory is exhausted; an
// existing target then keeps its content.
void targetPhase(platform::System& system, const Reporter& reporter, const KeywordList& list,
                 const RevisionInfo& info);

}  // namespace quillet
