// Files of the solid cache that only the current user may open: the cache
// files, the index database and the extractor's lock file. None of them is
// ever reached through a link, and no child process inherits them.
//
// Linux: created 0600 with O_EXCL | O_NOFOLLOW | O_CLOEXEC; an existing
// name counts only when it is a plain file owned by the current user.
// Windows: the cache folder is the user's own %TEMP%; files are created
// with CREATE_NEW, so that an existing name is never written into.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Creates a new file for binary writing that only this user can open. A
// name already taken is not written into: a plain file of this user's is
// removed and made anew (it may be mapped by a reader, which keeps what it
// mapped); anything else (another user's file, a link, a folder, a FIFO)
// gives null, and so does any other failure.
std::FILE* CreatePrivateFile(const std::string& narrowPath);

// Moves a file of this user's to another name, in the same folder or
// another, never through a link and never over a name in the way. The
// source counts only when it is a plain file of this user's (Linux: opened
// without following a link or waiting on a FIFO, owned by the current
// user, with no other name); anything else stays where it is. At the
// target, a plain file of this user's is removed first (as CreatePrivateFile
// does); anything else there (another user's file, a link, a folder, a
// FIFO) is left alone and the move fails. Across file systems the file is
// copied into a private file made anew beside the target and put under the
// target's name when whole; then the source goes. A move that fails leaves
// the source in place and nothing at the target.
bool MovePrivateFile(const std::string& narrowFrom, const std::string& narrowTo);

// Opens an existing file of this user's for binary appending. Null when the
// name is absent, a link or not a plain file, the file is another user's,
// or it does not hold exactly `expectedSize` bytes.
std::FILE* OpenPrivateFileForAppend(const std::string& narrowPath, std::uint64_t expectedSize);

// Makes sure the name is a plain file of this user's (not a link), creating
// it empty and private when absent, so that a library that opens it by name
// afterwards opens ours. False when the name is something else or cannot
// be made.
bool EnsurePrivateFile(const std::string& narrowPath);

// Whether a library (SQLite) may open the name, given as UTF-8, as a
// private file: absent for an open that creates it (made here empty and
// private), or a plain file of this user's with no other name, reached
// without a link, which keeps only the user's mode bits. Never waits: a
// FIFO, like any other thing in the name's place, is refused, and so is an
// absent name for an open that would not create it (whatever is put there
// by the time the library opens it would not have been judged). Windows:
// anything but a folder, a link or a device.
bool MayOpenAsPrivateFile(const std::string& utf8Path, bool create);

// The cache folder used when the settings name none, ending with the path
// separator. Windows: the temporary folder (%TEMP%, per user). Linux:
// $XDG_CACHE_HOME/tavu_s/ (an absolute XDG_CACHE_HOME only), else
// ~/.cache/tavu_s/; the folder (and the missing folders above it) is
// created here, the last one 0700, and a folder of that name that already
// exists gets its mode narrowed to 0700 when it is the user's own. The
// name is returned even when it could not be made (the cache then finds
// it unusable).
std::string DefaultCacheFolder();

// Whether another process can remove or replace a file under its name while
// this process has it open (Linux: yes; Windows: no, since nothing here
// opens a file shared for deletion except the engine's input).
extern const bool kOpenFilesMayBeReplaced;

}  // namespace platform
