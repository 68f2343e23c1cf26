#include "solid_cache/sqlite_private_vfs.h"

#include <sqlite3.h>

#include "platform/module_reference.h"
#include "platform/private_files.h"

namespace orlo::sqlite {

namespace {

constexpr char kName[] = "tavu_s-private-files";

// The files SQLite keeps beside the index, under names of their own.
constexpr int kBesideTheIndex = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL;
// Files the index never has (it keeps a rollback journal, and is never one
// of several databases of a transaction): a name of such a file comes only
// from a journal someone forged, and may name any file of the user's.
constexpr int kNeverTheIndex = SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

class Layer {
 public:
  Layer() {
    base_ = sqlite3_vfs_find(nullptr);
    if (base_ == nullptr) return;
    // Every method but the open is the base's, which finds its own data
    // through pAppData, copied with the rest.
    vfs_ = *base_;
    vfs_.pNext = nullptr;
    vfs_.zName = kName;
    vfs_.xOpen = &Layer::Open;
    registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
  }
  ~Layer() {
    // The module may go while SQLite stays loaded in the host (Linux). On
    // Windows SQLite is part of the module and goes with it, and this runs
    // inside the loader's lock, where SQLite's own lock may have been left
    // held by a thread the system has ended: nothing is waited for there.
    if (registered_ && platform::kUnloadMayWaitForThreads) sqlite3_vfs_unregister(&vfs_);
  }
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  const char* name() const { return registered_ ? kName : nullptr; }

  static Layer& Instance() {
    static Layer layer;
    return layer;
  }

 private:
  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* base = Instance().base_;
    bool mayOpen = (flags & kNeverTheIndex) == 0;
    if (mayOpen && name != nullptr && (flags & kBesideTheIndex) != 0) {
      try {
        mayOpen = platform::MayOpenAsPrivateFile(name, (flags & SQLITE_OPEN_CREATE) != 0);
      } catch (...) {
        mayOpen = false;  // a name that cannot even be read as text
      }
    }
    if (!mayOpen) {
      file->pMethods = nullptr;  // nothing for SQLite to close
      return SQLITE_CANTOPEN;
    }
    return base->xOpen(base, name, file, flags, outFlags);
  }

  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  bool registered_ = false;
};

}  // namespace

const char* PrivateFilesVfs() { return Layer::Instance().name(); }

}  // namespace orlo::sqlite
