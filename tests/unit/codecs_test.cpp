// The engine table: which modules of an engine folder are used and what is
// read from them, what the table answers the engine as its coder list, where
// the engine folder is, and the real engine's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/codecs.h"
#include "engine/prop_variant.h"
#include "tests/fakes/fake_engine.h"
#include "tests/unit/engine_test_support.h"

namespace {

using engine::CArcExtInfo;
using engine::CArcInfoEx;
using engine::CCodecs;
using engine::ComPtr;
using engine::GUID;
using engine::PropValue;
using namespace engine_tests;
using testing_support::TempFolder;

// Gives null for an unknown name, so callers assert on the result before using it. The pointer
// leads into the table's own list and holds only while that list stays unchanged.
const CArcInfoEx* FormatNamed(const CCodecs& codecs, const std::u16string& name) {
  const int index = codecs.FindFormatByName(name);
  return index < 0 ? nullptr : &codecs.formats()[static_cast<std::size_t>(index)];
}

std::vector<std::string> FormatNames(const CCodecs& codecs) {
  std::vector<std::string> names;
  for (const CArcInfoEx& format : codecs.formats()) names.push_back(U8(format.name));
  return names;
}

// An engine folder of copied fakes: the main module, a Codecs folder with a
// non-library file and a nested folder that must not be searched, and a
// Formats folder.
class FakeEngineFolder : public ::testing::Test {
 protected:
  // The whole folder has to be in place before LoadEnginesFrom runs. The module in Codecs/nested
  // is the one that makes loading return E_FAIL (see the EngineLoading tests), so searching the
  // nested folder would show in result_ as well as in the counts.
  void SetUp() override {
    PlaceFake("fake_formats", folder_ / platform::kEngineModuleName);
    PlaceFake("fake_methods", folder_ / "Codecs/fake_methods" + kModuleSuffix);
    PlaceFake("fake_no_create_object", folder_ / "Codecs/fake_no_create_object" + kModuleSuffix);
    testing_support::WriteFile(folder_ / "Codecs/readme.txt", "not a library\n");
    PlaceFake("fake_method_fails", folder_ / "Codecs/nested/fake_method_fails" + kModuleSuffix);
    PlaceFake("fake_only_handler_property", folder_ / "Formats/fake_only_handler_property" + kModuleSuffix);
    PlaceFake("fake_property2_no_count", folder_ / "Formats/fake_property2_no_count" + kModuleSuffix);
    codecs_ = new CCodecs;
    result_ = codecs_->LoadEnginesFrom(AsFolder(folder_));
  }

  TempFolder folder_;
  // Members are destroyed in reverse order, so the table is let go before folder_ deletes the
  // module files it was loaded from.
  ComPtr<CCodecs> codecs_;
  // Starts as a value other than S_OK, so that only a real load can satisfy the check for success.
  HRESULT result_ = -1;
};

TEST_F(FakeEngineFolder, UsesOnlyModulesThatCanCreateObjectsAndOfferSomething) {
  EXPECT_EQ(result_, engine::S_OK);
  // The main module, the coder module and the two format modules; not the
  // module without CreateObject, the text file or the nested folder's module.
  EXPECT_EQ(codecs_->moduleCount(), 4u);
  std::vector<std::string> names = FormatNames(*codecs_.get());
  // Sorted because this test is about which formats are present; their order within one module is
  // checked separately below.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "first", "sixbyte", "solo"}));
  EXPECT_EQ(codecs_->methods().size(), 2u);
}

TEST_F(FakeEngineFolder, OldSingleFormatExportGivesExactlyOneFormat) {
  // The module claims five formats, but without GetHandlerProperty2 only one can be asked for.
  const auto& formats = codecs_->formats();
  // Counted rather than looked up: a module asked five times for its one format would give five
  // entries called "solo", and a lookup by name would not show the repeats.
  EXPECT_EQ(std::count_if(formats.begin(), formats.end(), [](const CArcInfoEx& f) { return f.name == u"solo"; }), 1);
  const CArcInfoEx* solo = FormatNamed(*codecs_.get(), u"solo");
  ASSERT_NE(solo, nullptr);
  EXPECT_EQ(solo->formatIndex, 0u);
  EXPECT_TRUE(solo->classId == fake::FakeClassId(1, 0));
}

TEST_F(FakeEngineFolder, IndexedExportWithoutCountGivesFormatZero) {
  const CArcInfoEx* first = FormatNamed(*codecs_.get(), u"first");
  ASSERT_NE(first, nullptr);
  // The module has the indexed export but does not say how many formats it holds, so index 0 is
  // the one that gets asked for. The full name list in the first test shows that nothing else came
  // from it.
  EXPECT_EQ(first->formatIndex, 0u);
  EXPECT_TRUE(first->classId == fake::FakeClassId(2, 0));
}

TEST_F(FakeEngineFolder, FormatWithUnreadableClassIdIsLeftOutAndTheOthersRead) {
  EXPECT_EQ(codecs_->FindFormatByName(u"broken"), -1);
  const CArcInfoEx* alpha = FormatNamed(*codecs_.get(), u"alpha");
  const CArcInfoEx* sixbyte = FormatNamed(*codecs_.get(), u"sixbyte");
  ASSERT_NE(alpha, nullptr);
  ASSERT_NE(sixbyte, nullptr);
  // Same module, table order kept, and the module's own index survives the gap.
  EXPECT_EQ(alpha->moduleIndex, sixbyte->moduleIndex);
  // These are positions in the table, unlike formatIndex below, which is the number the owning
  // module knows the format by.
  EXPECT_LT(codecs_->FindFormatByName(u"alpha"), codecs_->FindFormatByName(u"sixbyte"));
  EXPECT_EQ(alpha->formatIndex, 0u);
  // The format left out had index 1, so the indexes run 0, 2. Renumbering to 0, 1 would make later
  // requests to the module ask for the wrong format.
  EXPECT_EQ(sixbyte->formatIndex, 2u);
  EXPECT_TRUE(sixbyte->classId == fake::FakeClassId(4, 2));
}

TEST_F(FakeEngineFolder, FormatPropertiesAreReadWhole) {
  const CArcInfoEx* sixbyte = FormatNamed(*codecs_.get(), u"sixbyte");
  ASSERT_NE(sixbyte, nullptr);
  // Six bytes, not one and a half characters.
  EXPECT_EQ(sixbyte->signature, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  // An empty second text means that there is no additional extension. The first PairExtensions
  // case below gives the same pairs from "tar tgz tpz" and "* .tar .tar", where the star stands
  // for none.
  EXPECT_EQ(sixbyte->extensions,
            (std::vector<CArcExtInfo>{{u"tar", u""}, {u"tgz", u".tar"}, {u"tpz", u".tar"}}));
  EXPECT_TRUE(sixbyte->canUpdate);
  EXPECT_TRUE(sixbyte->keepName);
  const CArcInfoEx* alpha = FormatNamed(*codecs_.get(), u"alpha");
  ASSERT_NE(alpha, nullptr);
  // The opposite answers from a format of the same module, which show that the values above are
  // read for each format.
  EXPECT_TRUE(alpha->signature.empty());
  EXPECT_FALSE(alpha->canUpdate);
}

TEST_F(FakeEngineFolder, MethodRecordsCarryTheirIdentities) {
  const auto& methods = codecs_->methods();
  ASSERT_EQ(methods.size(), 2u);
  EXPECT_TRUE(methods[0].hasDecoder);
  EXPECT_TRUE(methods[0].hasEncoder);
  // The fake numbers its decoders from 0x10 and its encoders from 0x20, adding the method's index:
  // method 1's decoder is 0x11 in the coder test below. Mixing up the two ids would therefore be
  // noticed.
  EXPECT_TRUE(methods[0].decoderId == fake::FakeClassId(5, 0x10));
  EXPECT_TRUE(methods[0].encoderId == fake::FakeClassId(5, 0x20));
  EXPECT_TRUE(methods[1].hasDecoder);
  EXPECT_FALSE(methods[1].hasEncoder);
  // The index is the module's own, needed when the module is asked for this method's properties or
  // coders.
  EXPECT_EQ(methods[1].methodIndex, 1u);
  EXPECT_EQ(methods[0].moduleIndex, methods[1].moduleIndex);
}

TEST_F(FakeEngineFolder, AnswersTheEngineAsItsCoderList) {
  // Goes through the interface pointer, since that is the view the engine gets of the table.
  engine::ICompressCodecsInfo* info = codecs_.get();
  engine::UInt32 count = 0;
  ASSERT_EQ(info->GetNumMethods(&count), engine::S_OK);
  EXPECT_EQ(count, 2u);

  struct Flag {
    engine::UInt32 method;
    engine::PROPID property;
    bool expected;
  };
  // Both flags for both methods; only the encoder of method 1 is missing, so an answer that
  // ignored either the method or the property would fail one of the rows.
  for (const Flag& flag : {Flag{0, engine::kMethodDecoderIsAssigned, true}, Flag{0, engine::kMethodEncoderIsAssigned, true},
                           Flag{1, engine::kMethodDecoderIsAssigned, true},
                           Flag{1, engine::kMethodEncoderIsAssigned, false}}) {
    SCOPED_TRACE(testing::Message() << "method " << flag.method << " property " << flag.property);
    PropValue value;
    ASSERT_EQ(info->GetProperty(flag.method, flag.property, value.Receive()), engine::S_OK);
    ASSERT_EQ(value.type(), engine::VT_BOOL);
    // Compared with zero rather than with 1, because a true VARIANT_BOOL is -1.
    EXPECT_EQ(value.raw().boolVal != 0, flag.expected);
  }

  // Other properties come from the owning module, for the method's own index there.
  PropValue name;
  // Property 0 is not one of the two assigned flags, so the request is passed on, and the text
  // "m1" shows that it arrived for method 1.
  ASSERT_EQ(info->GetProperty(1, 0, name.Receive()), engine::S_OK);
  std::u16string text;
  ASSERT_EQ(engine::ReadText(name, &text), engine::S_OK);
  EXPECT_EQ(text, u"m1");
  // With two methods the valid indexes are 0 and 1, so 2 is the first one out of range and must be
  // refused even for a flag.
  EXPECT_EQ(info->GetProperty(2, engine::kMethodDecoderIsAssigned, name.Receive()), engine::E_INVALIDARG);
}

TEST_F(FakeEngineFolder, CreatesCodersThroughTheOwningModule) {
  engine::ICompressCodecsInfo* info = codecs_.get();
  // An arbitrary interface id for the fake: what matters is that the same id turns up in the
  // record it hands back.
  const GUID iid = engine::EngineInterfaceId(0x04, 0x05);
  struct Case {
    bool decoder;
    engine::UInt32 method;
    bool created;
    GUID classId;
  };
  // Each row names the class id the module should be asked for. The last has none, because method
  // 1 has no encoder and no object is made.
  for (const Case& c : {Case{true, 0, true, fake::FakeClassId(5, 0x10)}, Case{false, 0, true, fake::FakeClassId(5, 0x20)},
                        Case{true, 1, true, fake::FakeClassId(5, 0x11)}, Case{false, 1, false, {}}}) {
    SCOPED_TRACE(testing::Message() << (c.decoder ? "decoder" : "encoder") << " of method " << c.method);
    int leftOver = 0;
    void* coder = &leftOver;  // what a careless caller may leave in the out variable
    const HRESULT result = c.decoder ? info->CreateDecoder(c.method, &iid, &coder) : info->CreateEncoder(c.method, &iid, &coder);
    // A missing coder is not an error: the call still succeeds, and the null pointer alone tells
    // the caller that there is none. That is why the out variable has to be cleared even when
    // nothing is created.
    EXPECT_EQ(result, engine::S_OK);
    if (!c.created) {
      EXPECT_EQ(coder, nullptr);
      continue;
    }
    ASSERT_NE(coder, nullptr);
    // The fake returns a record of the request instead of a working coder, so the ids that reached
    // the module can be compared directly.
    const auto* record = static_cast<const fake::CreatedRecord*>(coder);
    EXPECT_TRUE(record->classId == c.classId);
    EXPECT_TRUE(record->iid == iid);
  }
}

TEST(EngineLoading, FailureWhileReadingStopsLoadingAndKeepsWhatWasRead) {
  TempFolder folder;
  // This module yields its first method and then fails. Codecs is read before Formats, so
  // fake_formats, which would otherwise fill the format list, must never be reached.
  PlaceFake("fake_method_fails", folder / "Codecs/fake_method_fails" + kModuleSuffix);
  PlaceFake("fake_formats", folder / "Formats/fake_formats" + kModuleSuffix);
  ComPtr<CCodecs> codecs(new CCodecs);
  EXPECT_EQ(codecs->LoadEnginesFrom(AsFolder(folder)), engine::E_FAIL);
  ASSERT_EQ(codecs->methods().size(), 1u);
  EXPECT_TRUE(codecs->methods()[0].decoderId == fake::FakeClassId(6, 0));
  EXPECT_FALSE(codecs->methods()[0].hasEncoder);
  // The failing module stays counted, as the method kept from it still belongs to it.
  EXPECT_EQ(codecs->moduleCount(), 1u);
  EXPECT_TRUE(codecs->formats().empty()) << "Formats must not be read after the failure";
}

TEST(EngineLoading, FolderWithoutEngineGivesAnEmptyTable) {
  TempFolder folder;
  ComPtr<CCodecs> codecs(new CCodecs);
  // Finding nothing counts as success, so a caller that needs an engine has to look at the table
  // and not only at the result.
  EXPECT_EQ(codecs->LoadEnginesFrom(AsFolder(folder)), engine::S_OK);
  EXPECT_TRUE(codecs->formats().empty());
  EXPECT_TRUE(codecs->methods().empty());
  EXPECT_EQ(codecs->moduleCount(), 0u);
}

TEST(EngineFolder, PluginFolderWinsWhenItHoldsAnyPartOfTheEngine) {
  struct Case {
    const char* name;
    std::vector<std::string> folders, files;
    bool pluginFolderWins;
  };
  const std::string engineName = platform::kEngineModuleName;
  // The last two rows use the right name for the wrong kind of entry: the engine module has to be
  // a file and Codecs a folder, or the plug-in's folder does not win.
  const std::vector<Case> cases = {
      {"only Codecs", {"Codecs"}, {}, true},
      {"only Formats", {"Formats"}, {}, true},
      {"the engine module", {}, {engineName}, true},
      {"nothing", {}, {}, false},
      {"a folder named like the engine module", {engineName}, {}, false},
      {"a file named Codecs", {}, {"Codecs"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if constexpr (kTargetWindows) {
      // Where the registry points on a Windows machine is not the test's to know.
      if (!c.pluginFolderWins) continue;
    }
    TempFolder plugin;
    for (const std::string& f : c.folders) testing_support::MakeFolders(plugin / f);
    // The content is no library, so the choice of folder rests on what is present and not on
    // whether it can be loaded.
    for (const std::string& f : c.files) testing_support::WriteFile(plugin / f, "x");
    const std::string folder = engine::GetEngineFolderFor(AsFolder(plugin));
    if (c.pluginFolderWins) {
      EXPECT_EQ(folder, AsFolder(plugin));
    } else {
      // The engine's installation folder that the Linux build was configured with.
      EXPECT_EQ(folder, kSystemEngineFolder);
    }
  }
}

TEST(EngineFolder, RegistryPathGetsASeparator) {
  const std::string sep(1, platform::kPathSeparator);
  struct Case {
    std::string text, folder;
  };
  // A missing separator is added, an existing one is not doubled, and empty text stays empty,
  // since a lone separator would name the root folder. Only the end of the text matters: on Linux
  // the first row keeps its backslashes and gains a slash.
  for (const Case& c : {Case{"C:\\Tools\\7-Zip", "C:\\Tools\\7-Zip" + sep}, Case{"/opt/7zip" + sep, "/opt/7zip" + sep},
                        Case{"", ""}}) {
    EXPECT_EQ(engine::EngineFolderFromPathText(c.text), c.folder) << c.text;
  }
}

TEST(PairExtensions, PairsPiecesInOrder) {
  struct Case {
    std::u16string extensions, additional;
    std::vector<CArcExtInfo> pairs;
  };
  // The rows after the first cover uneven input. Runs of spaces make no empty pieces; extensions
  // beyond the additional list get an empty partner, as "b" does against "*"; surplus additional
  // pieces are dropped, so "a" against "x  y z" gives just a with x; and without extensions there
  // are no pairs.
  const std::vector<Case> cases = {
      {u"tar tgz tpz", u"* .tar .tar", {{u"tar", u""}, {u"tgz", u".tar"}, {u"tpz", u".tar"}}},
      {u"  gz   gzip ", u"", {{u"gz", u""}, {u"gzip", u""}}},
      {u"a", u"x  y z", {{u"a", u"x"}}},
      {u"a b", u"*", {{u"a", u""}, {u"b", u""}}},
      {u"", u".tar", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::PairExtensions(c.extensions, c.additional), c.pairs)
        << U8(c.extensions) << " / " << U8(c.additional);
  }
}

class RealEngine : public ::testing::Test {
 protected:
  // GoogleTest does not run the test body after a skip or a failed ASSERT in SetUp, so the tests
  // below can use codecs_ without checking it for null.
  void SetUp() override {
    SKIP_WITHOUT_REAL_ENGINE();
    codecs_ = new CCodecs;
    ASSERT_EQ(codecs_->LoadEnginesFrom(RealEngineFolder()), engine::S_OK);
  }
  ComPtr<CCodecs> codecs_;
};

TEST_F(RealEngine, OffersAllItsFormats) {
  // An exact count, so an engine build with more or fewer formats fails here and in the last test,
  // which expects the same number.
  EXPECT_EQ(codecs_->formats().size(), 60u);
  EXPECT_EQ(codecs_->moduleCount(), 1u);
  EXPECT_FALSE(codecs_->methods().empty());
  for (const char16_t* name : {u"7z", u"zip", u"rar", u"iso", u"udf"})
    EXPECT_GE(codecs_->FindFormatByName(name), 0) << U8(name);
}

TEST_F(RealEngine, FindsFormatsByNameWithoutRegardToCase) {
  const int rar = codecs_->FindFormatByName(u"RAR");
  ASSERT_GE(rar, 0);
  EXPECT_EQ(U8(codecs_->formats()[static_cast<std::size_t>(rar)].name), "Rar");
  EXPECT_EQ(codecs_->FindFormatByName(u"rar5"), codecs_->FindFormatByName(u"Rar5"));
  // The two are separate formats, and together with the failed lookup of "ra" this shows that
  // whole names are compared, not their beginnings.
  EXPECT_NE(codecs_->FindFormatByName(u"rar5"), rar);
  EXPECT_EQ(codecs_->FindFormatByName(u"ra"), -1);
}

TEST_F(RealEngine, ReadsSignaturesByByteLength) {
  // The engine sends binary values as strings; these are not whole numbers of
  // characters on either target.
  const CArcInfoEx* sevenZip = FormatNamed(*codecs_.get(), u"7z");
  ASSERT_NE(sevenZip, nullptr);
  EXPECT_EQ(sevenZip->signature, (std::vector<std::uint8_t>{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}));
  const CArcInfoEx* rar = FormatNamed(*codecs_.get(), u"rar");
  ASSERT_NE(rar, nullptr);
  // Seven bytes here and three for gzip are odd lengths, so even with two-byte characters a count
  // of whole characters would lose the last byte.
  EXPECT_EQ(rar->signature, (std::vector<std::uint8_t>{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}));
  const CArcInfoEx* gzip = FormatNamed(*codecs_.get(), u"gzip");
  ASSERT_NE(gzip, nullptr);
  EXPECT_EQ(gzip->signature, (std::vector<std::uint8_t>{0x1F, 0x8B, 0x08}));
  // Must stop the test when it fails, because the next check reads the third element.
  ASSERT_GE(gzip->extensions.size(), 3u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument in
  // two.
  EXPECT_TRUE((gzip->extensions[2] == CArcExtInfo{u"tgz", u".tar"}));
}

TEST_F(RealEngine, CreatesHandlersForItsFormats) {
  const CArcInfoEx* sevenZip = FormatNamed(*codecs_.get(), u"7z");
  ASSERT_NE(sevenZip, nullptr);
  // Local to the body, so the handler is released before the fixture lets go of the table that
  // created it.
  ComPtr<engine::IInArchive> archive;
  EXPECT_EQ(codecs_->CreateArchive(*sevenZip, &archive), engine::S_OK);
  EXPECT_TRUE(archive);
}

TEST(EngineLoading, FindsTheInstalledEngineWhenTheModuleFolderHasNone) {
  // The Windows build puts the engine beside the test programs; only on Linux
  // does the test program's folder hold the fakes but no engine parts.
  SKIP_UNLESS_LINUX();
  ComPtr<CCodecs> codecs(new CCodecs);
  // Takes no folder, unlike the calls above: the table has to work out by itself where the engine
  // is, and the format count shows whether it found the full one.
  codecs->LoadEngines();
  EXPECT_EQ(codecs->formats().size(), 60u);
}

}  // namespace
