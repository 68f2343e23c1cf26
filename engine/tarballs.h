// Compressed tarballs (pics.tar.gz, .tgz, .tar.bz2, .tar.xz, .tar.zst, ...)
// opened to their members. Reaching a member of the compressed stream means
// decoding the stream up to it, and the tar's headers lie all along it: so
// the stream is decoded once, whole, into an unpacked copy of the tar
// (engine/unpacked_copy.h), and the engine's tar handler reads the copy as
// it reads a tar file. A listing pays that one decode; the requests that
// follow read their members out of the copy, which is kept for the file it
// was made of (its path, in the state it was in) while it is among the
// newest few, so that opening the tarball again costs no decode.
//
// A stream whose item is named as something else (photo.jpg.gz holding the
// name photo.jpg), or starts otherwise than a tar when it stores no name,
// or whose bytes turn out not to be a tar, is left as it is: an archive of
// one item. So is
// one that fails its decode (a damaged stream, a failed check): nothing of
// it is offered as members. A stream that ends early is opened as the tar it
// holds up to there, as a tar file cut at that point would be.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "engine/codecs.h"
#include "engine/password_prompt.h"
#include "platform/files.h"

namespace engine {

struct OpenedArchive;
class UnpackedCopy;

struct TarballRules {
  // A copy up to this size stays in memory; a bigger one goes to a scratch
  // file in the folder of `folder`: the file's pages cost less than memory
  // that grows (bench/tarball_bench.cpp). Where no file can be made there,
  // the copy stays in memory up to `inMemoryWithoutFile`.
  std::size_t inMemory = std::size_t{1} << 20;
  std::size_t inMemoryWithoutFile = std::size_t{64} << 20;
  // Copies kept, of the tarballs opened last.
  std::size_t kept = 2;
};

class Tarballs {
 public:
  // `folder` names, when asked, the folder for scratch files (the cache
  // folder in use, ending with the separator).
  explicit Tarballs(std::function<std::string()> folder, const TarballRules& rules = {});
  Tarballs(const Tarballs&) = delete;
  Tarballs& operator=(const Tarballs&) = delete;
  ~Tarballs();

  // With `opened` open on the file at `path`: when it is a stream of one
  // tar, its archive becomes the tar's, read from the copy (made here, one
  // decode, unless the copy of this file in this state is kept) and its
  // format name "tar". Otherwise it is left as it is.
  void OpenInside(CCodecs& codecs, PasswordPrompt& prompt, const std::u16string& path, OpenedArchive* opened);
  // The same for an archive image in memory, whose copy is not kept.
  void OpenImageInside(CCodecs& codecs, PasswordPrompt& prompt, OpenedArchive* opened);

 private:
  struct Kept {
    std::u16string path;
    platform::FileIdentity identity;
    std::shared_ptr<const UnpackedCopy> copy;  // null: the stream holds no tar
    bool making = false;                       // a thread decodes it now
  };

  // The kept copy of the file, waiting while another thread makes it; false,
  // with a place marked as being made by the caller, when there is none.
  bool FindOrClaim(const std::u16string& path, const platform::FileIdentity& identity,
                   std::shared_ptr<const UnpackedCopy>* copy);
  // The claimed place gets its outcome (null: no tar to offer), or goes
  // when it is not to be remembered, and whoever waits for it wakes; older
  // states of the file and the oldest places past the rules' number go.
  void Settle(const std::u16string& path, const platform::FileIdentity& identity,
              std::shared_ptr<const UnpackedCopy> copy, bool remember = true);

  const std::function<std::string()> folder_;
  const TarballRules rules_;
  std::mutex lock_;
  std::condition_variable settled_;
  std::list<Kept> kept_;  // newest first
};

}  // namespace engine
