#include "engine/open_archive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/comic_books.h"
#include "engine/in_file_stream.h"
#include "engine/in_memory_stream.h"
#include "engine/open_callback.h"
#include "engine/password_prompt.h"
#include "engine/tarballs.h"
#include "platform/file_name.h"
#include "platform/text.h"

namespace engine {

namespace {

constexpr UInt32 kSignatureScanBytes = 0x32000;  // 200 KiB
constexpr UInt32 kRarVolumeScanBytes = 1024;
constexpr UInt64 kMaxStartPosition = 0x400000;   // the engine may look 4 MiB in

// Reads up to `size` bytes from the start of the stream.
HRESULT ReadHead(IInStream* stream, UInt32 size, std::vector<std::uint8_t>* head, std::size_t* got) {
  // The buffer keeps its full size with zeros after a short stream, so callers must go by `got`,
  // not by the size of `head`.
  head->assign(size, 0);
  HRESULT result = stream->Seek(0, 0, nullptr);
  if (result != S_OK) return result;
  *got = 0;
  // One Read may deliver less than was asked, so it is repeated; zero bytes with S_OK mean the end
  // of the stream, which is no failure here.
  while (*got < size) {
    UInt32 n = 0;
    result = stream->Read(head->data() + *got, size - static_cast<UInt32>(*got), &n);
    if (result != S_OK) return result;
    if (n == 0) break;
    *got += n;
  }
  return S_OK;
}

}  // namespace

// Formats that have the extension come first, and both groups keep the order of the codec list.
// With formats 0 to 3 of which 1 and 3 match, the order grows as [0], [1,0], [1,0,2], [1,3,0,2],
// and matchCount ends at 2.
std::vector<int> RankByExtension(const CCodecs& codecs, std::u16string_view extension, int* matchCount) {
  std::vector<int> order;
  *matchCount = 0;
  const auto& formats = codecs.formats();
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (HasExtension(formats[i], extension)) {
      order.insert(order.begin() + *matchCount, static_cast<int>(i));
      ++*matchCount;
    } else {
      order.push_back(static_cast<int>(i));
    }
  }
  return order;
}

// Formats whose signature occurs in the head come first, sorted by where it first occurs and, at
// one position, by `order`. The rest, those without a signature included, follow in `order`'s
// order. With order [2,0,1], format 1 found at byte 0, format 0 at byte 257 and format 2 nowhere,
// the result is [1,0,2].
std::vector<int> RankBySignature(const CCodecs& codecs, const std::vector<int>& order, const std::uint8_t* head,
                                 std::size_t size) {
  const auto& formats = codecs.formats();
  // The formats by their signature's first byte, each list in `order`'s
  // order: a position is compared only with the formats that can start
  // there, so the scan costs the head's length, not that times the formats.
  std::array<std::vector<std::size_t>, 256> startingWith;
  std::size_t left = 0;  // formats with a signature not found yet
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::vector<std::uint8_t>& sig = formats[static_cast<std::size_t>(order[k])].signature;
    if (sig.empty()) continue;
    startingWith[sig[0]].push_back(k);
    ++left;
  }
  std::vector<bool> seen(order.size(), false);
  std::vector<int> found;
  for (std::size_t p = 0; p < size && left != 0; ++p) {
    for (const std::size_t k : startingWith[head[p]]) {
      const std::vector<std::uint8_t>& sig = formats[static_cast<std::size_t>(order[k])].signature;
      // A format counts at its first occurrence only, or `left` would drop too far and end the
      // scan early. The length test must precede memcmp, which would otherwise read past the head.
      if (seen[k] || p + sig.size() > size || std::memcmp(head + p, sig.data(), sig.size()) != 0) continue;
      seen[k] = true;
      --left;
      found.push_back(order[k]);
    }
  }
  std::vector<int> first;
  for (std::size_t k = 0; k < order.size(); ++k)
    if (!seen[k]) first.push_back(order[k]);
  found.insert(found.end(), first.begin(), first.end());
  // The first format that opens wins, so this order decides between the two. Only direct
  // neighbours are swapped: [iso, udf, zip] becomes [udf, iso, zip], but [iso, zip, udf] stays as
  // it is.
  const int iso = codecs.FindFormatByName(u"iso"), udf = codecs.FindFormatByName(u"udf");
  if (found.size() >= 2 && iso >= 0 && udf >= 0) {
    for (std::size_t i = 0; i + 1 < found.size(); ++i) {
      if (found[i] == iso && found[i + 1] == udf) {
        std::swap(found[i], found[i + 1]);
        break;
      }
    }
  }
  return found;
}

// Moves rar to the front, the others keeping their order, when the head passes the test below;
// otherwise `order` is untouched. The size test comes first because it covers the marker compare
// and the reads of bytes 9 and 10.
void PreferRarVolume(const CCodecs& codecs, std::vector<int>* order, const std::uint8_t* head, std::size_t size) {
  static const std::uint8_t kRarMarker[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
  if (size < 16 || std::memcmp(head, kRarMarker, sizeof kRarMarker) != 0 || head[9] != 0x73 || head[10] == 0) return;
  const int rar = codecs.FindFormatByName(u"rar");
  if (rar < 0) return;
  for (std::size_t i = 0; i < order->size(); ++i) {
    if ((*order)[i] == rar) {
      order->erase(order->begin() + static_cast<std::ptrdiff_t>(i));
      order->insert(order->begin(), rar);
      return;
    }
  }
}

std::u16string DefaultItemName(const std::u16string& fileName, const std::u16string& ext,
                               const std::u16string& addExt) {
  const std::size_t n = fileName.size(), e = ext.size();
  if (n > e + 1 && fileName[n - e - 1] == u'.' && platform::EqualNoCaseAscii(std::u16string_view(fileName).substr(n - e), ext))
    return fileName.substr(0, n - e - 1) + addExt;
  const auto dot = fileName.rfind(u'.');
  if (dot != std::u16string::npos && dot != 0) return fileName.substr(0, dot) + addExt;
  return u"[Content]";
}

HRESULT OpenArchiveStream(CCodecs* codecs, IInStream* stream, const std::u16string& fileName,
                          ComPtr<IInArchive>* archive, int* formatIndex, std::u16string* defaultItemName,
                          IArchiveOpenCallback* callback) {
  // A comic book ranks as the format its extension stands for, and then by
  // the signatures in its head: the name is a habit, not a promise (a .cbr
  // may well be a zip).
  const std::u16string named(platform::ExtensionOf(fileName));
  const std::u16string extension(FormatExtensionFor(named));
  const bool comicBook = !platform::EqualNoCaseAscii(extension, named);
  int matchCount = 0;
  std::vector<int> order = RankByExtension(*codecs, extension, &matchCount);
  std::vector<std::uint8_t> head;
  std::size_t got = 0;
  if (matchCount != 1 || comicBook) {
    const HRESULT result = ReadHead(stream, kSignatureScanBytes, &head, &got);
    if (result != S_OK) return result;
    order = RankBySignature(*codecs, order, head.data(), got);
    if (comicBook) {
      std::stable_partition(order.begin(), order.end(), [&](int index) {
        return HasExtension(codecs->formats()[static_cast<std::size_t>(index)], extension);
      });
    }
  } else if (extension == u"000" || extension == u"001") {
    const HRESULT result = ReadHead(stream, kRarVolumeScanBytes, &head, &got);
    if (result != S_OK) return result;
    PreferRarVolume(*codecs, &order, head.data(), got);
  }

  HRESULT latestFailure = S_FALSE;
  for (const int index : order) {
    const CArcInfoEx& format = codecs->formats()[static_cast<std::size_t>(index)];
    if ((format.flags & kFormatFlagByExtensionOnly) != 0 && !HasExtension(format, extension)) continue;
    stream->Seek(0, 0, nullptr);
    *formatIndex = index;
    ComPtr<IInArchive> candidate;
    HRESULT result = codecs->CreateArchive(format, &candidate);
    if (result != S_OK) return result;
    if (!candidate) continue;
    ComPtr<ISetCompressCodecsInfo> setCodecs;
    if (candidate->QueryInterface(IID_ISetCompressCodecsInfo, reinterpret_cast<void**>(setCodecs.Receive())) == S_OK &&
        setCodecs) {
      result = setCodecs->SetCompressCodecsInfo(codecs);
      if (result != S_OK) return result;
    }
    result = candidate->Open(stream, &kMaxStartPosition, callback);
    if (result == S_OK) {
      *archive = candidate;
      if (format.extensions.empty()) {
        *defaultItemName = DefaultItemName(fileName, u"", u"");
      } else {
        const CArcExtInfo* chosen = &format.extensions[0];
        for (const CArcExtInfo& ext : format.extensions) {
          if (platform::EqualNoCaseAscii(ext.ext, extension)) {
            chosen = &ext;
            break;
          }
        }
        *defaultItemName = DefaultItemName(fileName, chosen->ext, chosen->addExt);
      }
      return S_OK;
    }
    if (result == E_ABORT) return E_ABORT;
    if (result != S_FALSE) latestFailure = result;
  }
  return latestFailure;
}

HRESULT OpenArchiveFile(CCodecs* codecs, const std::u16string& path, ComPtr<IInArchive>* archive,
                        int* formatIndex, std::u16string* defaultItemName, COpenCallbackImp2* callback,
                        ComPtr<CInFileStream>* opened) {
  ComPtr<CInFileStream> stream(new CInFileStream);
  const std::uint32_t error = stream->Open(path);
  if (error != 0) return static_cast<HRESULT>(error);
  // Set before any format is tried, so the caller holds the stream even when the open then fails.
  if (opened != nullptr) *opened = stream;
  const auto cut = path.find_last_of(u"\\/");
  const std::u16string fileName = cut == std::u16string::npos ? path : path.substr(cut + 1);
  return OpenArchiveStream(codecs, stream.get(), fileName, archive, formatIndex, defaultItemName,
                           static_cast<IArchiveOpenCallback*>(callback));
}

namespace {

// Repeats `attempt` while a password supplied during it failed and the user
// has not skipped the archive.
template <class Attempt>
bool OpenWithRetries(PasswordPrompt& prompt, COpenCallbackImp2* callback, Attempt attempt) {
  while (true) {
    callback->StartAttempt();
    if (attempt() == S_OK) {
      prompt.ClearFailed();
      return true;
    }
    prompt.MarkFailed();
    // The prompt's memory of a question reaches back to earlier opens of the
    // same path; a failure of this attempt without a question (the file was
    // replaced by something that is no archive) would otherwise repeat for
    // ever.
    if (!callback->passwordAsked() || !prompt.ShouldRetry()) return false;
  }
}

}  // namespace

bool OpenWithPassword(CCodecs* codecs, PasswordPrompt& prompt, const std::u16string& archivePath,
                      ComPtr<IInArchive>* archive, std::u16string* defaultItemName,
                      std::vector<ArchiveFile>* files, int* formatIndex) {
  ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(prompt));
  prompt.BeginArchive(archivePath);

  std::u16string full;
  if (!platform::FullPathName(archivePath, &full)) throw std::runtime_error("cannot form the full path");
  const auto cut = full.find_last_of(static_cast<char16_t>(platform::kPathSeparator));
  const std::u16string folder = cut == std::u16string::npos ? std::u16string() : full.substr(0, cut + 1);
  const std::u16string name = cut == std::u16string::npos ? full : full.substr(cut + 1);
  if (!callback->SetArchivePath(folder, name)) throw std::runtime_error("archive file not found");

  ComPtr<CInFileStream> stream;
  int opener = -1;
  const bool opened = OpenWithRetries(prompt, callback.get(), [&] {
    return OpenArchiveFile(codecs, archivePath, archive, &opener, defaultItemName, callback.get(), &stream);
  });
  if (formatIndex != nullptr) *formatIndex = opener;
  if (opened && files != nullptr) {
    files->assign(1, ArchiveFile{archivePath, stream});
    files->insert(files->end(), callback->volumes().begin(), callback->volumes().end());
  }
  return opened;
}

bool OpenImageWithPassword(CCodecs* codecs, PasswordPrompt& prompt, CInMemoryStream* image,
                           ComPtr<IInArchive>* archive, int* formatIndex, std::u16string* defaultItemName) {
  // No archive path: no file, no volumes.
  ComPtr<COpenCallbackImp2> callback(new COpenCallbackImp2(prompt));
  prompt.BeginUnnamedArchive();
  return OpenWithRetries(prompt, callback.get(), [&] {
    return OpenArchiveStream(codecs, image, std::u16string(), archive, formatIndex, defaultItemName,
                             static_cast<IArchiveOpenCallback*>(callback.get()));
  });
}

// The archive reads through the image stream, so it is released before the stream is told to
// forget the image. An archive opened from a file has no image and needs no such order.
OpenedArchive::~OpenedArchive() {
  if (!image) return;
  archive.Reset();
  image->Forget();
}

void OpenedArchive::LetGoOfFiles() {
  // An archive handed on (to an extractor) still reads its files: they go
  // with it, untouched.
  if (!archive) {
    files.clear();
    return;
  }
  // The streams and their paths stay in the list, because TakeBackFiles needs both to open the
  // files again.
  for (ArchiveFile& file : files) file.stream->LetGo();
}

// TakeBack stands left of the && so that it runs for every file, even after one has changed. An
// empty list gives true, which is why TakeBackIfCurrent checks for that first.
bool OpenedArchive::TakeBackFiles() {
  bool same = true;
  for (ArchiveFile& file : files) same = file.stream->TakeBack(file.path) && same;
  return same;
}

bool OpenForRequest(CCodecs& codecs, PasswordPrompt& prompt, const std::u16string& path, OpenedArchive* opened,
                    Tarballs* tarballs) {
  if (!platform::QueryFileStatus(path, &opened->status) || opened->status.isDirectory()) return false;
  opened->archiveName = opened->status.name;
  opened->codecs = ComPtr<CCodecs>(&codecs);
  int formatIndex = -1;
  if (!OpenWithPassword(opened->codecs.get(), prompt, path, &opened->archive, &opened->defaultItemName, &opened->files,
                        &formatIndex))
    return false;
  opened->formatName = opened->codecs->formats()[static_cast<std::size_t>(formatIndex)].name;
  // The status describes the file the archive reads only if the path still
  // names that file: what is kept under this status, and what the cache
  // files under it, must be the bytes of this file.
  const platform::FileIdentity& read = opened->files.front().stream->identity();
  platform::FileIdentity named;
  if (!platform::QueryFileIdentity(path, &named) || named != read || read.size != opened->status.size ||
      read.writeTime != opened->status.lastWriteTime) {
    opened->archive.Reset();
    return false;
  }
  if (tarballs != nullptr) tarballs->OpenInside(codecs, prompt, path, opened);
  return true;
}

bool OpenImageForRequest(CCodecs& codecs, PasswordPrompt& prompt, const void* image, std::size_t length,
                         OpenedArchive* opened, Tarballs* tarballs) {
  opened->codecs = ComPtr<CCodecs>(&codecs);
  opened->image = new CInMemoryStream(image, length);
  int formatIndex = -1;
  if (!OpenImageWithPassword(opened->codecs.get(), prompt, opened->image.get(), &opened->archive, &formatIndex,
                             &opened->defaultItemName))
    return false;
  const CArcInfoEx& format = opened->codecs->formats()[static_cast<std::size_t>(formatIndex)];
  opened->formatName = format.name;
  opened->archiveName = u"[Content]";
  if (!format.extensions.empty()) opened->archiveName += u"." + format.extensions[0].ext;
  if (tarballs != nullptr) tarballs->OpenImageInside(codecs, prompt, opened);
  return true;
}

}  // namespace engine
