// spi-host get, walk and dump: items out of an archive.
#include "tools/commands.h"

namespace host {

int GetCommand(Plugin&, const Args&) { return Fail("get", -1); }
int WalkCommand(Plugin&, const Args&) { return Fail("walk", -1); }
int DumpCommand(Plugin&, const Args&) { return Fail("dump", -1); }

}  // namespace host
