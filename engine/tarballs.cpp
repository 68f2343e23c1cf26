#include "engine/tarballs.h"

#include <algorithm>
#include <cstring>
#include <optional>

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

// What the one item of a stream says it is: named as a tar, named as
// something else, or not named by the stream at all.
enum class OneItem { Other, NamedTar, Unnamed };

// A stream of one item in a format made to carry a tar: one of its
// extensions stands for a compressed tar (tgz for gzip, txz for xz, ...),
// or it names its one item after the file (lzma).
OneItem ItemOfStream(const CArcInfoEx& format, IInArchive* archive, const std::u16string& defaultItemName) {
  if (platform::EqualNoCaseAscii(format.name, u"tar")) return OneItem::Other;
  const bool keepsName = format.keepName || (format.flags & kFormatFlagKeepName) != 0;
  const bool carriesTar = keepsName || std::any_of(format.extensions.begin(), format.extensions.end(),
                                                         [](const CArcExtInfo& ext) {
                                                           return platform::EqualNoCaseAscii(ext.addExt, u".tar");
                                                         });
  UInt32 count = 0;
  if (!carriesTar || archive->GetNumberOfItems(&count) != S_OK || count != 1) return OneItem::Other;
  PropValue value;
  bool isFolder = false;
  if (archive->GetProperty(0, kpidIsDir, value.Receive()) == S_OK && ReadBool(value, &isFolder) == S_OK && isFolder)
    return OneItem::Other;
  std::u16string name;
  if (archive->GetProperty(0, kpidPath, value.Receive()) != S_OK || ReadText(value, &name) != S_OK)
    return OneItem::Other;
  // A name the stream does not store is the file's, which says little (an
  // image has none): the first header tells, unless it says tar already.
  if (name.empty()) return EndsWithNoCase(defaultItemName, u".tar") ? OneItem::NamedTar : OneItem::Unnamed;
  return EndsWithNoCase(name, u".tar") ? OneItem::NamedTar : OneItem::Other;
}

// The first bytes of the item, and no more: the decode stops once it has
// them.
class HeadOfItem final : public ItemTarget {
 public:
  explicit HeadOfItem(std::size_t size) : size_(size) {}
  bool Restart() override {
    bytes_.clear();
    return true;
  }
  HRESULT Append(const void* data, std::uint32_t size) override {
    const auto* from = static_cast<const unsigned char*>(data);
    const std::size_t take = std::min<std::size_t>(size, size_ - bytes_.size());
    bytes_.insert(bytes_.end(), from, from + take);
    return bytes_.size() < size_ ? S_OK : S_FALSE;
  }
  bool failed() const override { return false; }
  bool outOfMemory() const override { return false; }
  bool whole() const override { return true; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  const std::size_t size_;
  std::vector<unsigned char> bytes_;
};

// A stream's decoder is given the dictionary its header asks for: a few
// bytes that claim gigabytes would have the listing ask for them. A stream
// that asks for more than this is listed as its one item, as the engine
// lists it, and not opened to a tar (the engine's own compressors ask for
// at most 1.5 GB, and tarballs seldom for more than 64 MB).
constexpr std::uint64_t kLargestDictionary = std::uint64_t{1} << 30;

// The dictionary of the stream's LZMA or LZMA2 method as the engine names
// it: "LZMA:23" is 2^23 bytes, "LZMA2:1536m" and "LZMA:4294967295b" say the
// bytes; none for another method, or a name not of that form.
std::optional<std::uint64_t> LzmaDictionary(const std::string& method) {
  for (const char* name : {"LZMA:", "LZMA2:"}) {
    const std::size_t at = method.find(name);
    if (at != 0 && (at == std::string::npos || method[at - 1] != ' ')) continue;
    std::size_t end = at + std::strlen(name);
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; end < method.size() && method[end] >= '0' && method[end] <= '9' && digits < 12; ++end, ++digits)
      number = number * 10 + static_cast<std::uint64_t>(method[end] - '0');
    if (digits == 0) return std::nullopt;
    const char unit = end < method.size() ? method[end] : ':';
    switch (unit) {
      case 'b': return number;
      case 'k': return number << 10;
      case 'm': return number << 20;
      case 'g': return number << 30;
      default: return number < 64 ? std::uint64_t{1} << number : ~std::uint64_t{0};
    }
  }
  return std::nullopt;
}

bool AsksForTooBigADictionary(IInArchive* archive) {
  PropValue value;
  std::u16string method;
  if (archive->GetProperty(0, kpidMethod, value.Receive()) != S_OK || ReadText(value, &method) != S_OK) return false;
  const std::optional<std::uint64_t> dictionary = LzmaDictionary(platform::FromUtf16(method, platform::CodePage::Utf8));
  return dictionary && *dictionary > kLargestDictionary;
}

// Whether the item starts with a tar header of the POSIX kind: "ustar" at
// offset 257 (the magic of every tar written by the tools of this century).
bool StartsAsTar(IInArchive* archive, PasswordPrompt& prompt) {
  HeadOfItem head(512);
  ComPtr<CExtractCallbackImp> callback(new CExtractCallbackImp(prompt));
  callback->Setup(&head, 0, nullptr);
  UInt32 index = 0;
  archive->Extract(&index, 1, 0, callback.get());
  prompt.EndItem();
  static const char kMagic[] = "ustar";
  return head.bytes().size() >= 257 + 5 && std::memcmp(head.bytes().data() + 257, kMagic, 5) == 0;
}

// Whether the decode that ended with `result` read the stream to its end:
// a cut stream, which the gzip decoder reports as damaged data, as it does
// damage in the middle, after which it reads no further.
bool ReadToTheEnd(IInArchive* archive, IInStream* stream, Int32 result) {
  if (result == kUnexpectedEnd) return true;
  if (result != kDataError) return false;
  PropValue value;
  UInt64 end = 0;
  if (archive->GetArchiveProperty(kpidPhySize, value.Receive()) != S_OK || value.empty() ||
      stream->Seek(0, 2, &end) != S_OK)
    return false;
  const std::optional<std::uint64_t> read = ReadUnsigned(value);
  return read && *read >= end;
}

// Decodes the stream's one item into a copy. Null when the decode failed,
// or the copy could not be kept whole: a stream that is cut still gives
// what it held up to the cut, as a tar file cut there would. A folder that
// fills up under the copy's file counts as one where no file can be made:
// the stream is decoded again into memory. `*lasting` says whether the
// answer holds for as long as the file stays as it is: a copy that found
// no room may find it later.
std::shared_ptr<const UnpackedCopy> Unpack(IInArchive* archive, IInStream* stream, PasswordPrompt& prompt,
                                           std::string folder, const TarballRules& rules, bool* lasting) {
  for (;;) {
    auto copy = std::make_shared<UnpackedCopy>(folder, rules.inMemory, rules.inMemoryWithoutFile);
    ComPtr<CExtractCallbackImp> callback(new CExtractCallbackImp(prompt));
    callback->Setup(copy.get(), 0, nullptr);
    UInt32 index = 0;
    const HRESULT result = archive->Extract(&index, 1, 0, callback.get());
    copy->Seal();
    prompt.EndItem();
    if (copy->fileFailed() && !folder.empty()) {
      folder.clear();
      continue;
    }
    const Int32 ended = callback->targetResult();
    const bool usable = ended == kOperationOk || ended == kDataAfterEnd || ReadToTheEnd(archive, stream, ended);
    *lasting = !copy->failed();
    if (result != S_OK || !usable || copy->failed()) return nullptr;
    return copy;
  }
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

OneItem ItemOf(CCodecs& codecs, const OpenedArchive& opened) {
  const int format = codecs.FindFormatByName(opened.formatName);
  if (format < 0) return OneItem::Other;
  return ItemOfStream(codecs.formats()[static_cast<std::size_t>(format)], opened.archive.get(),
                      opened.defaultItemName);
}

// A handler of the archive's own format over its own stream, opened anew
// for the decode: a stream's handler learns its item's size by decoding it,
// and the listing would then show a size (perhaps of a part) for an item
// the stream gives none.
IInStream* StreamOf(const OpenedArchive& opened) {
  return opened.image ? static_cast<IInStream*>(opened.image.get())
                      : static_cast<IInStream*>(opened.files.front().stream.get());
}

ComPtr<IInArchive> OpenAgain(CCodecs& codecs, PasswordPrompt& prompt, const OpenedArchive& opened) {
  IInStream* stream = StreamOf(opened);
  const int format = codecs.FindFormatByName(opened.formatName);
  ComPtr<IInArchive> archive;
  if (format < 0 || codecs.CreateArchive(codecs.formats()[static_cast<std::size_t>(format)], &archive) != S_OK ||
      !archive)
    return {};
  ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(prompt));
  const UInt64 maxStart = 0;
  if (stream->Seek(0, 0, nullptr) != S_OK ||
      archive->Open(stream, &maxStart, static_cast<IArchiveOpenCallback*>(callback.get())) != S_OK)
    return {};
  return archive;
}

// The tar that the stream of `opened` holds, over its copy; null, with no
// copy, when it holds none, or none could be made (`*lasting` false: see
// Unpack).
ComPtr<IInArchive> TarOf(CCodecs& codecs, PasswordPrompt& prompt, const OpenedArchive& opened, OneItem item,
                         const std::string& folder, const TarballRules& rules, std::shared_ptr<const UnpackedCopy>* copy,
                         bool* lasting) {
  copy->reset();
  *lasting = true;
  const ComPtr<IInArchive> stream = OpenAgain(codecs, prompt, opened);
  if (!stream || AsksForTooBigADictionary(stream.get()) ||
      (item == OneItem::Unnamed && !StartsAsTar(stream.get(), prompt)))
    return {};
  *copy = Unpack(stream.get(), StreamOf(opened), prompt, folder, rules, lasting);
  ComPtr<IInArchive> tar = *copy ? OpenTar(codecs, prompt, *copy) : ComPtr<IInArchive>();
  if (!tar) copy->reset();
  return tar;
}

}  // namespace

Tarballs::Tarballs(std::function<std::string()> folder, const TarballRules& rules)
    : folder_(std::move(folder)), rules_(rules) {}

Tarballs::~Tarballs() = default;

void Tarballs::OpenInside(CCodecs& codecs, PasswordPrompt& prompt, const std::u16string& path,
                          OpenedArchive* opened) {
  if (opened->files.empty()) return;
  const OneItem item = ItemOf(codecs, *opened);
  if (item == OneItem::Other) return;
  const platform::FileIdentity identity = opened->files.front().stream->identity();
  std::shared_ptr<const UnpackedCopy> copy;
  ComPtr<IInArchive> tar;
  if (!FindOrClaim(path, identity, &copy)) {
    bool lasting = false;
    try {
      tar = TarOf(codecs, prompt, *opened, item, folder_(), rules_, &copy, &lasting);
    } catch (...) {
      Settle(path, identity, nullptr, false);  // a request waiting for it tries itself
      throw;
    }
    Settle(path, identity, copy, lasting);
  } else if (copy) {
    tar = OpenTar(codecs, prompt, copy);
  }
  if (!tar) return;
  opened->archive = tar;
  opened->formatName = u"tar";
}

void Tarballs::OpenImageInside(CCodecs& codecs, PasswordPrompt& prompt, OpenedArchive* opened) {
  const OneItem item = ItemOf(codecs, *opened);
  if (item == OneItem::Other) return;
  std::shared_ptr<const UnpackedCopy> copy;
  bool lasting = false;
  const ComPtr<IInArchive> tar = TarOf(codecs, prompt, *opened, item, folder_(), rules_, &copy, &lasting);
  if (!tar) return;
  opened->archive = tar;
  opened->formatName = u"tar";
  opened->archiveName = u"[Content].tar";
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
