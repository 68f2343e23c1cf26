#include "engine/tarballs.h"

#include <algorithm>

#include "engine/extract_callback.h"
#include "engine/open_archive.h"
#include "engine/open_callback.h"
#include "engine/operation_result.h"
#include "engine/prop_variant.h"
#include "engine/unpacked_copy.h"
#include "platform/text.h"

namespace engine {

namespace {

// Failed copies and streams that hold no tar are remembered too (they are
// only a few words each), so that a request does not decode them again.
constexpr std::size_t kRememberedWithoutCopy = 32;

bool EndsWithNoCase(std::u16string_view text, std::u16string_view end) {
  return text.size() >= end.size() && platform::EqualNoCaseAscii(text.substr(text.size() - end.size()), end);
}

// A stream of one item that is named as a tar, in a format made to carry
// one: one of its extensions stands for a compressed tar (tgz for gzip, txz
// for xz, ...), or it names its one item after the file (lzma).
bool HoldsOneTar(const CArcInfoEx& format, IInArchive* archive, const std::u16string& defaultItemName) {
  if (platform::EqualNoCaseAscii(format.name, u"tar")) return false;
  const bool carriesTar = format.keepName || std::any_of(format.extensions.begin(), format.extensions.end(),
                                                         [](const CArcExtInfo& ext) {
                                                           return platform::EqualNoCaseAscii(ext.addExt, u".tar");
                                                         });
  UInt32 count = 0;
  if (!carriesTar || archive->GetNumberOfItems(&count) != S_OK || count != 1) return false;
  PropValue value;
  bool isFolder = false;
  if (archive->GetProperty(0, kpidIsDir, value.Receive()) == S_OK && ReadBool(value, &isFolder) == S_OK && isFolder)
    return false;
  std::u16string name;
  if (archive->GetProperty(0, kpidPath, value.Receive()) != S_OK || ReadText(value, &name) != S_OK) return false;
  if (name.empty()) name = defaultItemName;
  return EndsWithNoCase(name, u".tar");
}

// Decodes the stream's one item into a copy. Null when the decode failed,
// or the copy could not be kept whole: a stream that ends early still
// gives what it held up to there.
std::shared_ptr<const UnpackedCopy> Unpack(IInArchive* archive, PasswordPrompt& prompt, const std::string& folder,
                                           std::size_t inMemory) {
  auto copy = std::make_shared<UnpackedCopy>(folder, inMemory);
  ComPtr<CExtractCallbackImp> callback(new CExtractCallbackImp(prompt));
  callback->Setup(copy.get(), 0, nullptr);
  UInt32 index = 0;
  const HRESULT result = archive->Extract(&index, 1, 0, callback.get());
  prompt.EndItem();
  const Int32 ended = callback->targetResult();
  const bool usable = ended == kOperationOk || ended == kUnexpectedEnd || ended == kDataAfterEnd;
  if (result != S_OK || !usable || copy->failed()) return nullptr;
  return copy;
}

// The engine's tar handler over the copy; null when the copy holds no tar.
ComPtr<IInArchive> OpenTar(CCodecs& codecs, PasswordPrompt& prompt, const std::shared_ptr<const UnpackedCopy>& copy) {
  const int tar = codecs.FindFormatByName(u"tar");
  ComPtr<IInArchive> archive;
  if (tar < 0 || codecs.CreateArchive(codecs.formats()[static_cast<std::size_t>(tar)], &archive) != S_OK || !archive)
    return {};
  ComPtr<UnpackedCopyStream> stream(new UnpackedCopyStream(copy));
  ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(prompt));
  const UInt64 maxStart = 0;
  if (archive->Open(stream.get(), &maxStart, static_cast<IArchiveOpenCallback*>(callback.get())) != S_OK) return {};
  return archive;
}

}  // namespace

Tarballs::Tarballs(std::function<std::string()> folder, const TarballRules& rules)
    : folder_(std::move(folder)), rules_(rules) {}

Tarballs::~Tarballs() = default;

void Tarballs::OpenInside(CCodecs& codecs, PasswordPrompt& prompt, const std::u16string& path,
                          OpenedArchive* opened) {
  const int formatIndex = codecs.FindFormatByName(opened->formatName);
  if (formatIndex < 0 || opened->files.empty() ||
      !HoldsOneTar(codecs.formats()[static_cast<std::size_t>(formatIndex)], opened->archive.get(),
                   opened->defaultItemName))
    return;
  const platform::FileIdentity identity = opened->files.front().stream->identity();
  std::shared_ptr<const UnpackedCopy> copy;
  if (!FindOrClaim(path, identity, &copy)) {
    ComPtr<IInArchive> tar;
    try {
      copy = Unpack(opened->archive.get(), prompt, folder_(), rules_.inMemory);
      if (copy) tar = OpenTar(codecs, prompt, copy);
    } catch (...) {
      Settle(path, identity, nullptr, false);  // a request waiting for it tries itself
      throw;
    }
    if (!tar) copy.reset();
    Settle(path, identity, copy);
    if (!tar) return;
    opened->archive = tar;
  } else {
    if (!copy) return;
    ComPtr<IInArchive> tar = OpenTar(codecs, prompt, copy);
    if (!tar) return;
    opened->archive = tar;
  }
  opened->formatName = u"tar";
}

void Tarballs::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  kept_.remove_if([](const Kept& kept) { return !kept.making; });
}

bool Tarballs::FindOrClaim(const std::u16string& path, const platform::FileIdentity& identity,
                           std::shared_ptr<const UnpackedCopy>* copy) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    auto found = std::find_if(kept_.begin(), kept_.end(),
                              [&](const Kept& kept) { return kept.path == path && kept.identity == identity; });
    if (found == kept_.end()) {
      kept_.push_front(Kept{path, identity, nullptr, true});
      return false;
    }
    if (!found->making) {
      *copy = found->copy;
      kept_.splice(kept_.begin(), kept_, found);
      return true;
    }
    // Another request decodes this very file: its copy serves this one too.
    settled_.wait(hold);
  }
}

void Tarballs::Settle(const std::u16string& path, const platform::FileIdentity& identity,
                      std::shared_ptr<const UnpackedCopy> copy, bool remember) {
  std::list<Kept> gone;  // let go of outside the lock
  {
    std::lock_guard<std::mutex> hold(lock_);
    std::size_t copies = 0, without = 0;
    for (auto it = kept_.begin(); it != kept_.end();) {
      auto next = std::next(it);
      if (it->path == path && it->identity == identity && it->making) {
        if (!remember) {
          gone.splice(gone.end(), kept_, it);
          it = next;
          continue;
        }
        it->copy = std::move(copy);
        it->making = false;
      } else if (it->path == path && !it->making) {
        // An older state of the file: it is not that file any more.
        gone.splice(gone.end(), kept_, it);
        it = next;
        continue;
      }
      if (!it->making && (it->copy ? ++copies > rules_.kept : ++without > kRememberedWithoutCopy))
        gone.splice(gone.end(), kept_, it);
      it = next;
    }
  }
  settled_.notify_all();
}

}  // namespace engine
