#include "platform/files.h"

#include <windows.h>

#include <cstdio>

#include "platform/time.h"

namespace platform {

const char kPathSeparator = '\\';

namespace {

LPCWSTR Wide(const std::u16string& text) { return reinterpret_cast<LPCWSTR>(text.c_str()); }

// Narrow paths are ANSI text; every byte sequence is a possible name, so the
// conversion takes no error flag.
std::u16string FromAnsi(const std::string& text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, reinterpret_cast<LPWSTR>(out.data()), needed);
  return out;
}

std::uint64_t Join(const FILETIME& t) { return JoinFileTime(t.dwHighDateTime, t.dwLowDateTime); }

std::uint32_t LastError() {
  const DWORD error = ::GetLastError();
  return error != 0 ? static_cast<std::uint32_t>(error) : 1U;
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The last part of a path as written, for paths the directory search does
// not answer (a drive root, a trailing separator).
std::u16string LastPart(std::u16string path) {
  while (path.size() > 1 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  const auto cut = path.find_last_of(u"\\/:");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool QueryFileStatus(const std::u16string& path, FileStatus* status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !::GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &data)) return false;
  status->attributes = data.dwFileAttributes;
  status->creationTime = Join(data.ftCreationTime);
  status->lastAccessTime = Join(data.ftLastAccessTime);
  status->lastWriteTime = Join(data.ftLastWriteTime);
  status->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // The directory search gives the name in the letter case the file system
  // stored, which may differ from the path as the caller wrote it.
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(Wide(path), &found);
  if (search != INVALID_HANDLE_VALUE) {
    ::FindClose(search);
    status->name = reinterpret_cast<const char16_t*>(found.cFileName);
  } else {
    status->name = LastPart(path);
  }
  return true;
}

bool QueryFileStatus(const std::string& narrowPath, FileStatus* status) {
  return QueryFileStatus(FromAnsi(narrowPath), status);
}

bool QueryFileSize(const std::string& narrowPath, std::uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (narrowPath.empty() || !::GetFileAttributesExA(narrowPath.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

namespace {

// The file index comes from the system's own query of the file's internal
// information (NtQueryInformationFile, class 6, whose answer starts with the
// 64-bit index): GetFileInformationByHandle would also ask the volume for
// its serial number, which under Wine is a call to another process at every
// request. The index alone tells files apart on the volume the path names.
struct IoStatus {
  void* status;
  ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFileInternalInformation = 6;

QueryInformationFile SystemQueryInformationFile() {
  static const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  return query;
}

bool IdentityOf(HANDLE file, FileIdentity* identity) {
  const QueryInformationFile query = SystemQueryInformationFile();
  LARGE_INTEGER index{};
  IoStatus io{};
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  if (query == nullptr || query(file, &io, &index, sizeof index, kFileInternalInformation) < 0 ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    return false;
  identity->volume = 0;
  identity->file = static_cast<std::uint64_t>(index.QuadPart);
  identity->size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  identity->writeTime = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
  // The change time moves with every write, also when the write time is
  // put back afterwards.
  identity->change = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  return true;
}

}  // namespace

// Opened without any access right, only to be asked: that succeeds whatever
// sharing the file's other users chose.
bool QueryFileIdentity(const std::u16string& path, FileIdentity* identity) {
  if (path.empty()) return false;
  const HANDLE file = ::CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityOf(file, identity);
  ::CloseHandle(file);
  return known;
}

bool FullPathName(const std::u16string& path, std::u16string* full) {
  if (path.empty()) return false;
  constexpr DWORD kBuffer = MAX_PATH + 1;
  wchar_t buffer[kBuffer];
  const DWORD length = ::GetFullPathNameW(Wide(path), kBuffer, buffer, nullptr);
  // A result of MAX_PATH or more is a path the module does not handle.
  if (length == 0 || length >= MAX_PATH) return false;
  full->assign(reinterpret_cast<const char16_t*>(buffer), length);
  return true;
}

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (isOpen()) ::CloseHandle(AsHandle(handle_));
}

bool ReadOnlyFile::isOpen() const { return AsHandle(handle_) != INVALID_HANDLE_VALUE; }

void ReadOnlyFile::Close() {
  if (isOpen()) ::CloseHandle(AsHandle(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

std::uint32_t ReadOnlyFile::Open(const std::u16string& path) {
  if (isOpen()) ::CloseHandle(AsHandle(handle_));
  // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, so this
  // fails for folders as the module wants.
  const HANDLE file = ::CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return file == INVALID_HANDLE_VALUE ? LastError() : 0;
}

std::uint32_t ReadOnlyFile::Read(void* data, std::uint32_t size, std::uint32_t* processed) {
  DWORD got = 0;
  const BOOL ok = ::ReadFile(AsHandle(handle_), data, size, &got, nullptr);
  *processed = static_cast<std::uint32_t>(got);
  return ok ? 0 : LastError();
}

std::uint32_t ReadOnlyFile::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
  // The engine's origins 0, 1, 2 are FILE_BEGIN, FILE_CURRENT and FILE_END.
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER at;
  if (!::SetFilePointerEx(AsHandle(handle_), distance, &at, origin)) return LastError();
  if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(at.QuadPart);
  return 0;
}

std::uint32_t ReadOnlyFile::Size(std::uint64_t* size) {
  LARGE_INTEGER length;
  if (!::GetFileSizeEx(AsHandle(handle_), &length)) return LastError();
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

std::uint32_t ReadOnlyFile::Identity(FileIdentity* identity) {
  return IdentityOf(AsHandle(handle_), identity) ? 0 : LastError();
}

std::FILE* CreateOutputFile(const std::u16string& path) { return ::_wfopen(Wide(path), L"wb"); }
std::FILE* CreateOutputFile(const std::string& narrowPath) { return std::fopen(narrowPath.c_str(), "wb"); }

bool RemoveFile(const std::u16string& path) { return ::DeleteFileW(Wide(path)) != 0; }
FolderCreation CreateOneFolder(const std::string& narrowPath) {
  if (::CreateDirectoryA(narrowPath.c_str(), nullptr) != FALSE) return FolderCreation::Created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? FolderCreation::AlreadyExists : FolderCreation::Failed;
}

bool RemoveFile(const std::string& narrowPath) { return ::DeleteFileA(narrowPath.c_str()) != 0; }

bool ReplaceFileWith(const std::u16string& from, const std::u16string& to) {
  return ::MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING) != 0;
}
bool ReplaceFileWith(const std::string& narrowFrom, const std::string& narrowTo) {
  return ::MoveFileExA(narrowFrom.c_str(), narrowTo.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::FILE* OpenFileForAppend(const std::string& narrowPath) { return std::fopen(narrowPath.c_str(), "ab"); }

}  // namespace platform
