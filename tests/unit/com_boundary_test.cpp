// No exception reaches the engine: what the host's callback or the password
// question throws comes back from the engine-facing method as its failure
// result (E_OUTOFMEMORY for memory, E_FAIL for anything else).
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "engine/extract_callback.h"
#include "engine/password_prompt.h"
#include "platform/engine_string.h"
#include "plugin/solid_archive_extract_callback.h"

namespace {

// One row per kind of throw, run through both tests. `raise` is a plain function pointer, which
// captureless lambdas convert to, so a row can be copied into the global of the same name.
struct Thrown {
  const char* name;
  void (*raise)();
  HRESULT expected;
};

// The `int` row stands for whatever does not derive from std::exception: a boundary catching just
// that base would let the 7 escape.
const Thrown kThrown[] = {
    {"bad_alloc", [] { throw std::bad_alloc(); }, engine::E_OUTOFMEMORY},
    {"runtime_error", [] { throw std::runtime_error("host"); }, engine::E_FAIL},
    {"int", [] { throw 7; }, engine::E_FAIL},
};

// What the host's data callback and the password question throw.
void (*raise)() = nullptr;

void TAVU_STDCALL ThrowingHost(const void*, HostULong, HostULong, const plugin::fileInfoW*,
                               unsigned char*) {
  // The test must set the global before the engine-facing method runs, since the callback's
  // signature leaves no room to pass it in.
  raise();
}

platform::PasswordAnswer ThrowingQuestion(const platform::PasswordQuestion&) {
  raise();
  return {};
}

TEST(ComBoundary, HostCallbackThatThrowsFailsTheWrite) {
  engine::PasswordPrompt prompt;
  plugin::RecordMap records;
  records[0] = plugin::fileInfoW{};
  engine::ComPtr<plugin::CSolidArchiveExtractCallbackImp> callback(
      new plugin::CSolidArchiveExtractCallbackImp(&ThrowingHost, records, prompt));
  engine::ISequentialOutStream* stream = nullptr;
  ASSERT_EQ(callback->GetStream(0, &stream, 0), engine::S_OK);
  ASSERT_NE(stream, nullptr);
  for (const Thrown& thrown : kThrown) {
    SCOPED_TRACE(thrown.name);
    raise = thrown.raise;
    // Starts at 99 so that the 0 checked below proves the failing Write stored a count itself.
    engine::UInt32 processed = 99;
    EXPECT_EQ(stream->Write("abc", 3, &processed), thrown.expected);
    EXPECT_EQ(processed, 0u);
  }
  // GetStream handed out a raw pointer, so the test gives its reference back by hand. One stream
  // serves all the throws, so a failed Write must leave it callable.
  stream->Release();
}

TEST(ComBoundary, PasswordQuestionThatThrowsFailsTheAnswer) {
  for (const Thrown& thrown : kThrown) {
    SCOPED_TRACE(thrown.name);
    raise = thrown.raise;
    // A new prompt per row, so nothing remembered from one failed question can answer the next.
    engine::PasswordPrompt prompt(&ThrowingQuestion);
    prompt.BeginArchive(u"secret.7z");
    engine::ComPtr<engine::CExtractCallbackImp> single(new engine::CExtractCallbackImp(prompt));
    const plugin::RecordMap records;
    engine::ComPtr<plugin::CSolidArchiveExtractCallbackImp> whole(
        new plugin::CSolidArchiveExtractCallbackImp(&ThrowingHost, records, prompt));
    // Both callbacks share the interface but not a class, so the casts give the list its single
    // element type.
    for (engine::ICryptoGetTextPassword* asker :
         {static_cast<engine::ICryptoGetTextPassword*>(single.get()),
          static_cast<engine::ICryptoGetTextPassword*>(whole.get())}) {
      // A non-null junk value: finding null afterwards proves the failing method cleared the
      // output.
      engine::BSTR password = reinterpret_cast<engine::BSTR>(0x1);
      EXPECT_EQ(asker->CryptoGetTextPassword(&password), thrown.expected);
      EXPECT_EQ(password, nullptr);
      platform::FreeEngineString(password);
    }
  }
}

}  // namespace
