// Opening an archive file: the formats of the table are offered the file in
// ranked order (by extension, then by the position of their signature), with
// the open repeated when a password turned out wrong.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/codecs.h"
#include "engine/com.h"
#include "engine/in_file_stream.h"
#include "engine/in_memory_stream.h"
#include "engine/password_prompt.h"
#include "platform/files.h"

namespace engine {

class COpenCallbackImp2;
class Tarballs;

// True with an open archive (the caller releases it before the table), and
// the name for items that have none. `files`, when given, gets the files the
// archive reads: its own first, then the volumes the engine opened;
// `formatIndex`, the index of the format that opened it.
bool OpenWithPassword(CCodecs* codecs, PasswordPrompt& prompt, const std::u16string& archivePath,
                      ComPtr<IInArchive>* archive, std::u16string* defaultItemName,
                      std::vector<ArchiveFile>* files = nullptr, int* formatIndex = nullptr);

// The same for an archive image in memory, which has no name: the formats
// are ranked by signature alone, items without a name get "[Content]", and
// no volume is looked for. True with the index of the format that opened it.
bool OpenImageWithPassword(CCodecs* codecs, PasswordPrompt& prompt, CInMemoryStream* image,
                           ComPtr<IInArchive>* archive, int* formatIndex, std::u16string* defaultItemName);

// An archive opened for one request. The members go in reverse order: the
// archive is released before the image it reads and the table whose module
// made it.
struct OpenedArchive {
  OpenedArchive() = default;
  OpenedArchive(const OpenedArchive&) = delete;
  OpenedArchive& operator=(const OpenedArchive&) = delete;
  // An image is the host's only during its call: once the archive is gone,
  // the stream lets go of the host's bytes even if the engine kept it.
  ~OpenedArchive();

  ComPtr<CCodecs> codecs;
  ComPtr<CInMemoryStream> image;  // set when opened from memory
  ComPtr<IInArchive> archive;
  std::u16string defaultItemName;
  // The archive's file name as the file system stores it. An image has none
  // and is named after the first extension of the format that opened it
  // ("[Content].7z"), so that what depends on the extension of the name
  // follows the format.
  std::u16string archiveName;
  // The name of the format that opened it ("7z", "zip", ...), whatever the
  // file's name says.
  std::u16string formatName;
  platform::FileStatus status;  // of the archive file; empty for an image
  // The files the archive reads, its own first; none for an image.
  std::vector<ArchiveFile> files;

  // Closes the files between requests (the engine's objects stay). Without
  // the archive (it was handed on) the files are only forgotten.
  void LetGoOfFiles();
  // Opens them again for a request: false when any is not the file it was.
  bool TakeBackFiles();
};

// Opens the file at `path` with the engine table `codecs`. False when there
// is no such file, it is a folder, no format opens it, or the path named
// another file by the time the archive was open (it was replaced meanwhile).
// With `tarballs`, a compressed tarball is opened to its members.
bool OpenForRequest(CCodecs& codecs, PasswordPrompt& prompt, const std::u16string& path, OpenedArchive* opened,
                    Tarballs* tarballs = nullptr);

// Opens the `length` bytes at `image` with the engine table `codecs` for
// one request. False when no format opens them. The bytes are read in place and
// only until `opened` is destroyed. With `tarballs`, a compressed tarball is
// opened to its members.
bool OpenImageForRequest(CCodecs& codecs, PasswordPrompt& prompt, const void* image, std::size_t length,
                         OpenedArchive* opened, Tarballs* tarballs = nullptr);

HRESULT OpenArchiveFile(CCodecs* codecs, const std::u16string& path, ComPtr<IInArchive>* archive,
                        int* formatIndex, std::u16string* defaultItemName, COpenCallbackImp2* callback,
                        ComPtr<CInFileStream>* opened = nullptr);

HRESULT OpenArchiveStream(CCodecs* codecs, IInStream* stream, const std::u16string& fileName,
                          ComPtr<IInArchive>* archive, int* formatIndex, std::u16string* defaultItemName,
                          IArchiveOpenCallback* callback);

// The ranking steps, in the order OpenArchiveStream applies them.
// Formats one of whose extensions equals `extension` come first, the others
// after them, each group in table order.
std::vector<int> RankByExtension(const CCodecs& codecs, std::u16string_view extension, int* matchCount);
// Formats whose signature occurs in `head`, by the earliest position, ties in
// the given order; the others after them. Then "udf" goes before an "iso"
// that stands just before it.
std::vector<int> RankBySignature(const CCodecs& codecs, const std::vector<int>& order, const std::uint8_t* head,
                                 std::size_t size);
// Puts "rar" first when `head` holds a RAR volume header (for .000 and .001).
void PreferRarVolume(const CCodecs& codecs, std::vector<int>* order, const std::uint8_t* head, std::size_t size);

std::u16string DefaultItemName(const std::u16string& fileName, const std::u16string& ext,
                               const std::u16string& addExt);

}  // namespace engine
