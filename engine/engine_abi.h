// The engine module's binary interface, declared from its published layout:
// interface identities, property values, result codes and the interfaces in
// their method order. Each interface is a table of function pointers whose
// first three slots are QueryInterface, AddRef and Release; a class with only
// pure virtual methods, declared in this order and without a virtual
// destructor, has exactly that layout on both targets.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/abi.h"

#define TAVU_METHOD virtual HRESULT TAVU_STDCALL

namespace engine {

using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Int32 = std::int32_t;
using Int64 = std::int64_t;
using PROPID = std::uint32_t;
using BSTR = wchar_t*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

struct GUID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// {23170F69-40C1-278A-0000-00gg00ii0000}
constexpr GUID EngineInterfaceId(std::uint8_t group, std::uint8_t number) {
  return GUID{0x23170F69, 0x40C1, 0x278A, {0, 0, 0, group, 0, number, 0, 0}};
}
inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID IID_IProgress = EngineInterfaceId(0x00, 0x05);
inline constexpr GUID IID_ISequentialInStream = EngineInterfaceId(0x03, 0x01);
inline constexpr GUID IID_ISequentialOutStream = EngineInterfaceId(0x03, 0x02);
inline constexpr GUID IID_IInStream = EngineInterfaceId(0x03, 0x03);
inline constexpr GUID IID_IStreamGetSize = EngineInterfaceId(0x03, 0x06);
inline constexpr GUID IID_ICompressCodecsInfo = EngineInterfaceId(0x04, 0x60);
inline constexpr GUID IID_ISetCompressCodecsInfo = EngineInterfaceId(0x04, 0x61);
inline constexpr GUID IID_ICryptoGetTextPassword = EngineInterfaceId(0x05, 0x10);
inline constexpr GUID IID_IArchiveOpenCallback = EngineInterfaceId(0x06, 0x10);
inline constexpr GUID IID_IArchiveExtractCallback = EngineInterfaceId(0x06, 0x20);
inline constexpr GUID IID_IArchiveOpenVolumeCallback = EngineInterfaceId(0x06, 0x30);
inline constexpr GUID IID_IInArchive = EngineInterfaceId(0x06, 0x60);
inline constexpr GUID IID_ISetProperties = EngineInterfaceId(0x06, 0x03);

// Type tags of property values.
enum VarType : std::uint16_t {
  VT_EMPTY = 0,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_UI8 = 21,
  VT_FILETIME = 64,
};

struct FILETIME {
  std::uint32_t low;
  std::uint32_t high;
};

// The tag at 0, the value at 8. On Windows the system's union also holds
// counted arrays (a 32-bit count, then a pointer): on x64 that makes the
// union 16 bytes and the whole value 24, which the engine copies and clears
// whole. Elsewhere the value is 16 bytes.
struct PROPVARIANT {
  std::uint16_t vt;
  std::uint16_t reserved1, reserved2, reserved3;
  union {
    std::uint8_t bVal;
    std::uint16_t uiVal;
    std::uint32_t ulVal;
    std::uint64_t uhVal;
    std::int16_t boolVal;
    FILETIME filetime;
    BSTR bstrVal;
    unsigned char countedArray[kTargetWindows ? 2 * sizeof(void*) : 8];
  };
};
static_assert(sizeof(PROPVARIANT) == (kTargetWindows && sizeof(void*) == 8 ? 24 : 16), "property value layout");

// Property numbers.
enum : PROPID {
  kpidPath = 3,
  kpidName = 4,
  kpidIsDir = 6,
  kpidSize = 7,
  kpidPackSize = 8,
  kpidAttrib = 9,
  kpidCTime = 10,
  kpidATime = 11,
  kpidMTime = 12,
  kpidSolid = 13,
  kpidEncrypted = 15,
  kpidCRC = 19,
  kpidMethod = 22,
  kpidBlock = 27,
  kpidPhySize = 44,  // archive: the bytes of the file that the archive takes, as far as read
};

// Format properties (GetHandlerProperty2) and method properties.
enum : PROPID {
  kFormatName = 0,
  kFormatClassId = 1,
  kFormatExtension = 2,
  kFormatAddExtension = 3,
  kFormatUpdate = 4,
  kFormatKeepName = 5,
  kFormatSignature = 6,
  kFormatFlags = 11,
  kMethodDecoder = 2,
  kMethodEncoder = 3,
  kMethodDecoderIsAssigned = 7,
  kMethodEncoderIsAssigned = 8,
};

// Format flags: the handler is to be offered a file only when the file's
// extension is one of its own (it would claim almost any text otherwise).
inline constexpr std::uint32_t kFormatFlagByExtensionOnly = 1U << 12;
// The handler's one item takes its name from the archive's (x.tar.lzma holds
// x.tar): a stream of one file, whether or not the format can be written.
inline constexpr std::uint32_t kFormatFlagKeepName = 1U << 0;

// Operation results of an extracted item.
enum : Int32 { kOperationOk = 0, kUnsupportedMethod = 1, kDataError = 2, kCrcError = 3 };

class IUnknown {
 public:
  TAVU_METHOD QueryInterface(const GUID& iid, void** object) = 0;
  virtual std::uint32_t TAVU_STDCALL AddRef() = 0;
  virtual std::uint32_t TAVU_STDCALL Release() = 0;
};

class ISequentialInStream : public IUnknown {
 public:
  TAVU_METHOD Read(void* data, UInt32 size, UInt32* processed) = 0;
};

class IInStream : public ISequentialInStream {
 public:
  TAVU_METHOD Seek(Int64 offset, UInt32 origin, UInt64* newPosition) = 0;
};

class IStreamGetSize : public IUnknown {
 public:
  TAVU_METHOD GetSize(UInt64* size) = 0;
};

class ISequentialOutStream : public IUnknown {
 public:
  TAVU_METHOD Write(const void* data, UInt32 size, UInt32* processed) = 0;
};

class IProgress : public IUnknown {
 public:
  TAVU_METHOD SetTotal(UInt64 total) = 0;
  TAVU_METHOD SetCompleted(const UInt64* completed) = 0;
};

class IArchiveOpenCallback : public IUnknown {
 public:
  TAVU_METHOD SetTotal(const UInt64* files, const UInt64* bytes) = 0;
  TAVU_METHOD SetCompleted(const UInt64* files, const UInt64* bytes) = 0;
};

class IArchiveOpenVolumeCallback : public IUnknown {
 public:
  TAVU_METHOD GetProperty(PROPID propId, PROPVARIANT* value) = 0;
  TAVU_METHOD GetStream(const wchar_t* name, IInStream** stream) = 0;
};

class IArchiveExtractCallback : public IProgress {
 public:
  TAVU_METHOD GetStream(UInt32 index, ISequentialOutStream** stream, Int32 askExtractMode) = 0;
  TAVU_METHOD PrepareOperation(Int32 askExtractMode) = 0;
  TAVU_METHOD SetOperationResult(Int32 result) = 0;
};

class ICryptoGetTextPassword : public IUnknown {
 public:
  TAVU_METHOD CryptoGetTextPassword(BSTR* password) = 0;
};

class ICompressCodecsInfo : public IUnknown {
 public:
  TAVU_METHOD GetNumMethods(UInt32* count) = 0;
  TAVU_METHOD GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) = 0;
  TAVU_METHOD CreateDecoder(UInt32 index, const GUID* iid, void** coder) = 0;
  TAVU_METHOD CreateEncoder(UInt32 index, const GUID* iid, void** coder) = 0;
};

class ISetCompressCodecsInfo : public IUnknown {
 public:
  TAVU_METHOD SetCompressCodecsInfo(ICompressCodecsInfo* info) = 0;
};

class IInArchive : public IUnknown {
 public:
  TAVU_METHOD Open(IInStream* stream, const UInt64* maxCheckStartPosition, IArchiveOpenCallback* callback) = 0;
  TAVU_METHOD Close() = 0;
  TAVU_METHOD GetNumberOfItems(UInt32* count) = 0;
  TAVU_METHOD GetProperty(UInt32 index, PROPID propId, PROPVARIANT* value) = 0;
  TAVU_METHOD Extract(const UInt32* indices, UInt32 count, Int32 testMode, IArchiveExtractCallback* callback) = 0;
  TAVU_METHOD GetArchiveProperty(PROPID propId, PROPVARIANT* value) = 0;
  TAVU_METHOD GetNumberOfProperties(UInt32* count) = 0;
  TAVU_METHOD GetPropertyInfo(UInt32 index, BSTR* name, PROPID* propId, std::uint16_t* varType) = 0;
  TAVU_METHOD GetNumberOfArchiveProperties(UInt32* count) = 0;
  TAVU_METHOD GetArchivePropertyInfo(UInt32 index, BSTR* name, PROPID* propId, std::uint16_t* varType) = 0;
};

// Offered by some archive handlers: named properties such as "mt" (the
// number of decoding threads), set after the open and before an extraction.
class ISetProperties : public IUnknown {
 public:
  TAVU_METHOD SetProperties(const wchar_t* const* names, const PROPVARIANT* values, UInt32 count) = 0;
};

// The engine module's exports.
using CreateObjectFn = HRESULT(TAVU_STDCALL*)(const GUID* classId, const GUID* iid, void** object);
using GetHandlerPropertyFn = HRESULT(TAVU_STDCALL*)(PROPID propId, PROPVARIANT* value);
using GetHandlerProperty2Fn = HRESULT(TAVU_STDCALL*)(UInt32 formatIndex, PROPID propId, PROPVARIANT* value);
using GetNumberFn = HRESULT(TAVU_STDCALL*)(UInt32* count);
using GetMethodPropertyFn = HRESULT(TAVU_STDCALL*)(UInt32 index, PROPID propId, PROPVARIANT* value);

}  // namespace engine
