// A child process without root's rights over files, for faults that only a
// plain user meets: a folder made read-only stops root from writing there
// only when root has given up the capabilities that override file modes.
// Called in a forked child before it runs the program: the capabilities
// leave the bounding set, so the program it runs next has none, whatever
// user it runs as. Nothing to do for a plain user, who has none.
#pragma once

#include <sys/prctl.h>

namespace testing_support {

inline void GiveUpRightsOverFiles() {
  for (int capability = 0; ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) >= 0; ++capability)
    ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

}  // namespace testing_support
