/*
 * Sets the engine's "mt" property on an archive handler, provided that the handler offers
 * ISetProperties.
 */
#include "engine/decoding_threads.h"

#include "engine/com.h"

namespace engine {

void SetDecodingThreads(IInArchive* archive, std::uint32_t threads) {
  ComPtr<ISetProperties> properties;
  if (archive->QueryInterface(IID_ISetProperties, reinterpret_cast<void**>(properties.Receive())) != S_OK ||
      !properties)
    return;
  static const wchar_t kName[] = L"mt";
  const wchar_t* names[] = {kName};
  PROPVARIANT value{};
  if (threads == 0) {
    // "mt=on": as many threads as the engine finds processors.
    value.vt = VT_BOOL;
    // True in a VT_BOOL is the 16-bit value with all bits set, hence -1 and not 1.
    value.boolVal = static_cast<decltype(value.boolVal)>(-1);
  } else {
    value.vt = VT_UI4;
    value.ulVal = threads;
  }
  properties->SetProperties(names, &value, 1);
}

}  // namespace engine
