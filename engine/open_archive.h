// Opening an archive file: the formats of the table are offered the file in
// ranked order (by extension, then by the position of their signature), with
// the open repeated when a password turned out wrong.
#pragma once

#include <string>

#include "engine/codecs.h"
#include "engine/com.h"
#include "platform/files.h"

namespace engine {

class COpenCallbackImp2;

// True with an open archive (the caller releases it before the table), and
// the name for items that have none.
bool OpenWithPassword(CCodecs* codecs, const std::u16string& archivePath, ComPtr<IInArchive>* archive,
                      std::u16string* defaultItemName);

// An archive opened for one request. The members go in reverse order: the
// archive is released before the table whose module made it.
struct OpenedArchive {
  ComPtr<CCodecs> codecs;
  ComPtr<IInArchive> archive;
  std::u16string defaultItemName;
  platform::FileStatus status;  // of the archive file
};

// Loads the engine table and opens the file at `path` for one request. False
// when there is no such file, it is a folder, or no format opens it.
bool OpenForRequest(const std::u16string& path, OpenedArchive* opened);

HRESULT OpenArchiveFile(CCodecs* codecs, const std::u16string& path, ComPtr<IInArchive>* archive,
                        int* formatIndex, std::u16string* defaultItemName, COpenCallbackImp2* callback);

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
