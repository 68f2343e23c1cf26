// The file layer the index is opened through: SQLite's own, except that the
// index and its rollback journal are opened only when they may be the
// user's private files: a plain file of the user's with one name, reached
// without a link, or a name that is absent and made private here. A
// write-ahead log or a super-journal, which the index never has, is never
// opened: only a forged journal names one.
// What another user put at such a name in a shared folder (an empty journal
// kept open to read what is written into it, a forged journal that would be
// rolled into the index, a FIFO that would hold the open) is never opened:
// SQLite then cannot open it, and the statement fails as in a folder the
// user may not write, which the disk tier survives. Checked at every open,
// since SQLite opens the journal again for every transaction.
#pragma once

namespace orlo::sqlite {

// The layer's name for sqlite3_open_v2, registered (not as the default) on
// the first call and unregistered when the module goes; null when SQLite
// has no default layer to build on.
const char* PrivateFilesVfs();

}  // namespace orlo::sqlite
