// Jobs with every setting away from its default, for round-trip tests.
#pragma once

#include "app/job/MPEGEncodeJob.h"

namespace larkeen::test {

// A job whose every property, collection and binary property differs from the
// defaults; strings include quotes, control characters, UTF-8 and a long one.
TMPEGEncodeJob MakeBusyJob();

} // namespace larkeen::test
