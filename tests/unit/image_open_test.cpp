// Opening an archive image in memory. The stream over the host's bytes reads
// like a file of the same bytes, refuses positions a file refuses, never
// hands out a byte past the length, and is empty once it has let go of the
// image; the open offers the engine no volumes and names what needs a name
// after the format.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "engine/in_memory_stream.h"
#include "engine/open_archive.h"
#include "engine/open_callback.h"
#include "engine/password_prompt.h"
#include "plugin/module_objects.h"
#include "tests/support/archive_maker.h"
#include "tests/support/temp_folder.h"

namespace {

// Nobody is asked for a password in these tests.
engine::PasswordPrompt& ImagePrompt() {
  static engine::PasswordPrompt prompt;
  return prompt;
}

using engine::CInMemoryStream;
using engine::ComPtr;
using engine::Int64;
using engine::UInt32;
using engine::UInt64;

constexpr Int64 kMax = std::numeric_limits<Int64>::max();
constexpr Int64 kMin = std::numeric_limits<Int64>::min();

// Ten bytes of image followed by bytes that are not part of it: whatever the
// stream hands out beyond the length shows as 'X'.
class MemoryStream : public ::testing::Test {
 protected:
  const std::string bytes_ = std::string("0123456789") + std::string(64, 'X');
  ComPtr<CInMemoryStream> stream_{new CInMemoryStream(bytes_.data(), 10)};

  std::string ReadAll(UInt32 size) {
    std::string out(size, '\0');
    UInt32 got = 99;
    EXPECT_EQ(stream_->Read(out.data(), size, &got), engine::S_OK);
    out.resize(got);
    return out;
  }
};

TEST_F(MemoryStream, ReadsSeeksAndTellsItsSizeLikeAFile) {
  EXPECT_EQ(ReadAll(4), "0123");
  struct Seek {
    Int64 offset;
    UInt32 origin;
    UInt64 position;
    const char* then;  // what a read of 16 bytes gives there
  };
  for (const Seek& s : {Seek{7, 0, 7, "789"}, Seek{-2, 1, 8, "89"}, Seek{-3, 2, 7, "789"}, Seek{0, 2, 10, ""},
                        Seek{25, 0, 25, ""}, Seek{5, 2, 15, ""}, Seek{-15, 1, 0, "0123456789"},
                        Seek{kMax, 0, static_cast<UInt64>(kMax), ""}}) {
    SCOPED_TRACE(std::to_string(s.offset) + "/" + std::to_string(s.origin));
    UInt64 position = 99;
    ASSERT_EQ(stream_->Seek(s.offset, s.origin, &position), engine::S_OK);
    EXPECT_EQ(position, s.position);
    EXPECT_EQ(ReadAll(16), s.then);
  }
  UInt64 size = 0;
  EXPECT_EQ(stream_->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 10u);
}

// A refused seek leaves the position where it was.
TEST_F(MemoryStream, RefusedSeeksKeepThePosition) {
  ASSERT_EQ(stream_->Seek(6, 0, nullptr), engine::S_OK);
  struct Refused {
    Int64 offset;
    UInt32 origin;
    HRESULT result;
  };
  const HRESULT negative = static_cast<HRESULT>(0x80070083);
  for (const Refused& r : {Refused{-1, 0, negative}, Refused{-7, 1, negative}, Refused{-11, 2, negative},
                           Refused{kMin, 1, negative}, Refused{kMax, 1, engine::E_INVALIDARG},
                           Refused{kMax - 9, 2, engine::E_INVALIDARG}, Refused{0, 3, engine::STG_E_INVALIDFUNCTION}}) {
    SCOPED_TRACE(std::to_string(r.offset) + "/" + std::to_string(r.origin));
    UInt64 position = 99;
    EXPECT_EQ(stream_->Seek(r.offset, r.origin, &position), r.result);
    EXPECT_EQ(position, 99u);
  }
  EXPECT_EQ(ReadAll(16), "6789");
}

TEST_F(MemoryStream, ReadOfMoreThanIsLeftStopsAtTheLength) {
  ASSERT_EQ(stream_->Seek(3, 0, nullptr), engine::S_OK);
  EXPECT_EQ(ReadAll(70), "3456789");
  EXPECT_EQ(ReadAll(1), "");
}

TEST_F(MemoryStream, ForgottenImageReadsAsEmpty) {
  ASSERT_EQ(stream_->Seek(2, 0, nullptr), engine::S_OK);
  stream_->Forget();
  EXPECT_EQ(ReadAll(16), "");
  UInt64 size = 99;
  EXPECT_EQ(stream_->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 0u);
}

TEST(MemoryStreamOfNothing, NullImageIsEmptyWhateverTheLength) {
  ComPtr<CInMemoryStream> stream(new CInMemoryStream(nullptr, 100));
  char buffer[8];
  UInt32 got = 99;
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got), engine::S_OK);
  EXPECT_EQ(got, 0u);
  UInt64 size = 99;
  EXPECT_EQ(stream->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 0u);
}

TEST_F(MemoryStream, OffersTheStreamAndTheSizeInterfaces) {
  ComPtr<engine::IInStream> in;
  ASSERT_EQ(stream_->QueryInterface(engine::IID_IInStream, reinterpret_cast<void**>(in.Receive())), engine::S_OK);
  ComPtr<engine::IStreamGetSize> sized;
  ASSERT_EQ(stream_->QueryInterface(engine::IID_IStreamGetSize, reinterpret_cast<void**>(sized.Receive())),
            engine::S_OK);
  UInt64 size = 0;
  EXPECT_EQ(sized->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 10u);
  void* other = &size;
  EXPECT_EQ(stream_->QueryInterface(engine::IID_IArchiveOpenCallback, &other), engine::E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

// Without an archive path there is no folder to look for volumes in.
TEST(ImageOpenCallback, OffersNoVolumesWithoutAnArchivePath) {
  ComPtr<engine::COpenCallbackImp2> callback(new engine::COpenCallbackImp2(ImagePrompt()));
  void* volumes = &callback;
  EXPECT_EQ(callback->QueryInterface(engine::IID_IArchiveOpenVolumeCallback, &volumes), engine::E_NOINTERFACE);
  EXPECT_EQ(volumes, nullptr);
  void* password = nullptr;
  ASSERT_EQ(callback->QueryInterface(engine::IID_ICryptoGetTextPassword, &password), engine::S_OK);
  static_cast<engine::ICryptoGetTextPassword*>(password)->Release();
}

int questions = 0;
platform::PasswordAnswer SkipArchiveCounted(const platform::PasswordQuestion&) {
  ++questions;
  return {};  // "Skip Archive"
}

// Nothing tells two images apart, so "Skip Archive" for one image is not
// carried over to the next as it is for a second open of the same path.
TEST(ImagePassword, EveryImageIsANewArchive) {
  engine::PasswordPrompt prompt(&SkipArchiveCounted);
  questions = 0;
  prompt.BeginArchive(u"/a.7z");
  prompt.GetPassword(true);
  prompt.BeginArchive(u"/a.7z");
  prompt.GetPassword(true);
  EXPECT_EQ(questions, 1);
  prompt.BeginUnnamedArchive();
  prompt.GetPassword(true);
  prompt.BeginUnnamedArchive();
  prompt.GetPassword(true);
  EXPECT_EQ(questions, 3);
  prompt.BeginArchive(u"/a.7z");  // the file again after images: a new archive too
  prompt.GetPassword(true);
  EXPECT_EQ(questions, 4);
}

// The 7z format opens the image, which is named after it; the member of a
// gzip without a stored name is "[Content]", and the image is let go of when
// the opened archive goes.
TEST(ImageOpen, NamedAfterTheFormatThatOpensIt) {
  testing_support::TempFolder tmp;
  testing_support::MakeArchive(tmp / "a.7z", tmp / "src", {{"a.txt", "hello"}}, {});
  const std::string bytes = testing_support::ReadFile(tmp / "a.7z");
  ComPtr<CInMemoryStream> stream;
  {
    engine::OpenedArchive opened;
    ASSERT_TRUE(engine::OpenImageForRequest(*plugin::Module().codecs, ImagePrompt(), bytes.data(), bytes.size(), &opened));
    EXPECT_TRUE(opened.archiveName == u"[Content].7z");
    EXPECT_TRUE(opened.defaultItemName == u"[Content]");
    stream = opened.image;
  }
  UInt64 size = 99;
  EXPECT_EQ(stream->GetSize(&size), engine::S_OK);
  EXPECT_EQ(size, 0u) << "the stream still holds the image";

  engine::OpenedArchive text;
  const std::string notAnArchive = "no archive here";
  EXPECT_FALSE(engine::OpenImageForRequest(*plugin::Module().codecs, ImagePrompt(), notAnArchive.data(), notAnArchive.size(),
                                           &text));
}

}  // namespace
