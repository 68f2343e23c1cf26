// The configuration dialog, the solid-cache dialog and the about box as a
// user meets them (Wine with a virtual display). The test's main thread
// calls ConfigurationDlg through the export of a module copy of its own,
// whose settings file lies beside it; a second thread plays the user: it
// finds each window by its caption, reads what it shows, types, toggles
// and presses, and answers the message boxes. Afterwards the test reads the
// settings file and asks the module through its exports what is live.
//
// The run keeps a picture of each dialog (and of the clear confirmation)
// as PNG files in the build folder's screenshots/ folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/archive_maker.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_for.h"
#include "tools/plugin_api.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr char kConfigCaption[] = "tavu_s.spi config";
constexpr char kSolidCaption[] = "tavu_s.spi config cache for solid archive";
constexpr char kAboutCaption[] = "About tavu_s.spi";
constexpr char kConfirmCaption[] = "tavu_s.spi confirmation";
constexpr char kMessageCaption[] = "tavu_s";

// Dialog 101.
constexpr int kLines = 1021, kSelectAll = 1022, kUnselectAll = 1023, kLoadDefault = 1007, kUserExtensions = 1024,
              kTopMost = 1031, kPerUser = 1033, kSolid = 1010;
// Dialog 104.
constexpr int kSolid7z = 1011, kSolidRar = 1012, kLookahead = 1013, kMemory = 1014, kDisk = 1015,
              kPurgeMemory = 1018, kPurgeDisk = 1019, kFolder = 1016, kBrowse = 3, kClear = 1017;
// Dialog 102.
constexpr int kEngineVersion = 1032;

constexpr int kMemoryMode = 0x100;
constexpr auto kPatience = std::chrono::seconds(30);

std::string Backslashed(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The cache files (tavu_s*.tmp) in `folder`.
std::vector<std::string> CacheFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder), error)) {
    const std::string name = entry.path().filename().u8string();
    if (name.rfind("tavu_s", 0) == 0 && entry.path().extension() == ".tmp") names.push_back(name);
  }
  return names;
}

// ---- Pictures: the window's pixels as an uncompressed PNG (stored deflate
// blocks), which every viewer reads.

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBig32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutChunk(std::vector<std::uint8_t>* png, const char type[4], const std::vector<std::uint8_t>& data) {
  PutBig32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  PutBig32(png, Crc32(png->data() + start, png->size() - start));
}

// `rgb`: rows top-down, three bytes a pixel.
std::vector<std::uint8_t> Png(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::vector<std::uint8_t> raw;  // each row behind filter byte 0
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgb.begin() + static_cast<std::ptrdiff_t>(y) * width * 3;
    raw.insert(raw.end(), row, row + width * 3);
  }
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    zlib.push_back(at + length >= raw.size() ? 1 : 0);
    zlib.push_back(static_cast<std::uint8_t>(length));
    zlib.push_back(static_cast<std::uint8_t>(length >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~length));
    zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    if (raw.empty()) break;
  }
  PutBig32(&zlib, (b << 16) | a);
  std::vector<std::uint8_t> header;
  PutBig32(&header, static_cast<std::uint32_t>(width));
  PutBig32(&header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", zlib);
  PutChunk(&png, "IEND", {});
  return png;
}

// The build folder's screenshots/ folder: the test program runs from the
// build folder's tests/.
std::string ScreenshotFolder() {
  char exe[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
  const fs::path folder = fs::u8path(exe).parent_path().parent_path() / "screenshots";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder.u8string();
}

// Whether the screen shows the windows' frames. Wine leaves them to the
// window manager, unless it runs its own desktop (the value Desktop of
// Software\Wine\Explorer, current user): on a bare X display there is none.
bool FramesOnScreen() {
  if (::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") == nullptr) return true;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Explorer", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  const bool desktop = ::RegQueryValueExA(key, "Desktop", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  ::RegCloseKey(key);
  return desktop;
}

// The window as it is on the screen: with its frame and caption where the
// screen shows them, else its client area.
void KeepPicture(HWND window, const std::string& name) {
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  ::Sleep(300);
  RECT frame{};
  if (FramesOnScreen()) {
    ::GetWindowRect(window, &frame);
  } else {
    ::GetClientRect(window, &frame);
    ::MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&frame), 2);
  }
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  ::GdiFlush();
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  const auto* bgra = static_cast<const std::uint8_t*>(bits);
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {bgra[i * 4 + 2], bgra[i * 4 + 1], bgra[i * 4]});
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  const std::vector<std::uint8_t> png = Png(width, height, rgb);
  WriteFile(ScreenshotFolder() + "\\" + name, std::string(png.begin(), png.end()));
}

// ---- What each control's text needs in the dialog's own font, against
// the width the template gives it.

struct Measured {
  int id;
  std::string kind, text, face;
  int textWidth, room;  // pixels
  RECT box;             // in the dialog's client coordinates
};

struct MeasureWalk {
  HWND dialog;
  std::vector<Measured> found;
};

BOOL CALLBACK MeasureOne(HWND control, LPARAM context) {
  auto* walk = reinterpret_cast<MeasureWalk*>(context);
  if (::GetParent(control) != walk->dialog) return TRUE;
  Measured m;
  m.id = ::GetDlgCtrlID(control);
  char kind[32] = {};
  ::GetClassNameA(control, kind, sizeof kind);
  m.kind = kind;
  if (lstrcmpiA(kind, "Button") == 0) {
    const LONG type = ::GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK;
    m.kind = type == BS_AUTOCHECKBOX ? "check box" : type == BS_GROUPBOX ? "group box" : "button";
  }
  char text[512] = {};
  ::GetWindowTextA(control, text, sizeof text);
  for (const char* c = text; *c != 0; ++c) {
    if (*c != '&') m.text += *c;
  }
  const HDC dc = ::GetDC(control);
  const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  ::GetTextExtentPoint32A(dc, m.text.c_str(), static_cast<int>(m.text.size()), &extent);
  char face[64] = {};
  ::GetTextFaceA(dc, sizeof face, face);
  m.face = face;
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  m.textWidth = extent.cx;
  ::GetWindowRect(control, &m.box);
  ::MapWindowPoints(nullptr, walk->dialog, reinterpret_cast<POINT*>(&m.box), 2);
  m.room = m.box.right - m.box.left;
  // The box of a check box and the gap after it take their share; so do a
  // push button's frame and the focus rectangle inside it.
  if (m.kind == "check box") m.room -= ::GetSystemMetrics(SM_CXMENUCHECK) + 4;
  if (m.kind == "button") m.room -= 6;
  walk->found.push_back(m);
  return TRUE;
}

std::vector<Measured> MeasureControls(HWND dialog) {
  MeasureWalk walk{dialog, {}};
  ::EnumChildWindows(dialog, &MeasureOne, reinterpret_cast<LPARAM>(&walk));
  return walk.found;
}

// ---- Playing the user.

HWND FindVisible(const char* caption) {
  const HWND window = ::FindWindowA(nullptr, caption);
  return window != nullptr && ::IsWindowVisible(window) ? window : nullptr;
}

// Runs `script` on its own thread while the test's thread is inside
// ConfigurationDlg. gtest's assertions are not thread-safe in this build, so
// the script only records what it sees, into the test's variables, which
// the test reads once Finish() has joined the thread. A step that waits in
// vain throws; the user then closes every window of the dialogs, so that
// the export returns and the test fails instead of hanging.
class User {
 public:
  explicit User(std::function<void(User&)> script)
      : script_(std::move(script)), thread_([this] { Run(); }) {}
  ~User() { Finish(); }

  // Empty when the script ran to its end.
  std::string Finish() {
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

  HWND Wait(const char* caption) {
    HWND window = nullptr;
    if (!WaitFor([&] { return (window = FindVisible(caption)) != nullptr; }, kPatience)) {
      throw std::runtime_error(std::string("no window \"") + caption + "\"");
    }
    return window;
  }
  void WaitClosed(HWND window) {
    if (!WaitFor([&] { return !::IsWindow(window) || !::IsWindowVisible(window); }, kPatience)) {
      throw std::runtime_error("a window stayed open");
    }
  }
  // A window `owner` owns, such as the folder browser.
  HWND WaitOwnedBy(HWND owner) {
    OwnedSearch search{owner, nullptr};
    const bool found = WaitFor(
        [&] {
          ::EnumWindows(&FindOwned, reinterpret_cast<LPARAM>(&search));
          return search.found != nullptr;
        },
        kPatience);
    if (!found) throw std::runtime_error("no window owned by the dialog");
    return search.found;
  }

  static std::string Text(HWND dialog, int id) {
    const HWND control = ::GetDlgItem(dialog, id);
    std::string text(static_cast<std::size_t>(::SendMessageA(control, WM_GETTEXTLENGTH, 0, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageA(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]))));
    return text;
  }
  static void Type(HWND dialog, int id, const std::string& text) {
    ::SendMessageA(::GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  static bool Checked(HWND dialog, int id) {
    return ::SendMessageA(::GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  static bool Enabled(HWND dialog, int id) { return ::IsWindowEnabled(::GetDlgItem(dialog, id)) != 0; }
  // A press whose command does its work and returns.
  static void Press(HWND dialog, int id) { ::SendMessageA(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
  // A press whose command opens a modal window or closes the dialog: the
  // user does not wait for it here.
  static void PressLater(HWND dialog, int id) { ::PostMessageA(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

  struct Line {
    std::string text;
    bool selected;
  };
  static std::vector<Line> Lines(HWND dialog) {
    const HWND list = ::GetDlgItem(dialog, kLines);
    std::vector<Line> lines;
    const int count = static_cast<int>(::SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      std::string text(static_cast<std::size_t>(::SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
      text.resize(static_cast<std::size_t>(::SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&text[0]))));
      lines.push_back({text, ::SendMessageA(list, LB_GETSEL, i, 0) > 0});
    }
    return lines;
  }
  // Toggles the line whose text starts with `prefix`, as a click on it does.
  static void Toggle(HWND dialog, const std::string& prefix) {
    const HWND list = ::GetDlgItem(dialog, kLines);
    const std::vector<Line> lines = Lines(dialog);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.rfind(prefix, 0) != 0) continue;
      ::SendMessageA(list, LB_SETSEL, lines[i].selected ? FALSE : TRUE, static_cast<LPARAM>(i));
      return;
    }
    throw std::runtime_error("no line " + prefix);
  }

  // A message box: its text (the longest static text in it).
  static std::string MessageText(HWND box) {
    std::string text;
    ::EnumChildWindows(box, &KeepLongestStatic, reinterpret_cast<LPARAM>(&text));
    return text;
  }
  // Waits for the message box of `caption`, notes its text, presses
  // `button` (IDOK, IDYES, IDNO) and waits until it has gone.
  std::string Answer(const char* caption, int button) {
    const HWND box = Wait(caption);
    const std::string text = MessageText(box);
    PressLater(box, button);
    WaitClosed(box);
    return text;
  }

 private:
  struct OwnedSearch {
    HWND owner, found;
  };
  static BOOL CALLBACK FindOwned(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<OwnedSearch*>(context);
    if (::GetWindow(window, GW_OWNER) != search->owner || !::IsWindowVisible(window)) return TRUE;
    search->found = window;
    return FALSE;
  }
  static BOOL CALLBACK KeepLongestStatic(HWND child, LPARAM context) {
    char kind[16] = {};
    ::GetClassNameA(child, kind, sizeof kind);
    if (lstrcmpiA(kind, "Static") != 0) return TRUE;
    std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(child)) + 1, '\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextA(child, &text[0], static_cast<int>(text.size()))));
    auto* longest = reinterpret_cast<std::string*>(context);
    if (text.size() > longest->size()) *longest = text;
    return TRUE;
  }

  void Run() {
    try {
      script_(*this);
    } catch (const std::exception& error) {
      failure_ = error.what();
      CloseEverything();
    }
  }
  // Whatever is open goes: message boxes with No (or OK), dialogs with Cancel.
  static void CloseEverything() {
    for (int round = 0; round < 50; ++round) {
      bool any = false;
      for (const char* caption : {kMessageCaption, kConfirmCaption, kSolidCaption, kConfigCaption, kAboutCaption}) {
        if (const HWND window = ::FindWindowA(nullptr, caption)) {
          any = true;
          ::PostMessageA(window, WM_COMMAND, IDNO, 0);
          ::PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
          ::PostMessageA(window, WM_COMMAND, IDOK, 0);
        }
      }
      if (!any) return;
      ::Sleep(100);
    }
  }

  std::function<void(User&)> script_;
  std::string failure_;
  std::thread thread_;
};

// The settings file's values as the system reads them.
std::string IniValue(const std::string& ini, const char* key) {
  char value[4096] = {};
  ::GetPrivateProfileStringA("tavu_s", key, "<absent>", value, sizeof value, ini.c_str());
  return value;
}

std::map<std::string, std::string> IniKeys(const std::string& ini) {
  std::vector<char> names(1 << 16);
  const DWORD length = ::GetPrivateProfileStringA("tavu_s", nullptr, "", names.data(),
                                                  static_cast<DWORD>(names.size()), ini.c_str());
  std::map<std::string, std::string> keys;
  for (const char* name = names.data(); name < names.data() + length && *name != 0; name += std::strlen(name) + 1) {
    keys[name] = IniValue(ini, name);
  }
  return keys;
}

// The FileVersion of a module file, read the system's way.
std::string FileVersionOf(const std::string& path) {
  DWORD ignored = 0;
  std::vector<char> block(::GetFileVersionInfoSizeA(path.c_str(), &ignored));
  if (block.empty() || !::GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data())) {
    return {};
  }
  WORD* translation = nullptr;
  UINT size = 0;
  if (!::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &size) ||
      size < 4) {
    return {};
  }
  char key[64];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
  char* text = nullptr;
  if (!::VerQueryValueA(block.data(), key, reinterpret_cast<void**>(&text), &size)) return {};
  return text;
}

// A copy of the module (and, unless told otherwise, its engine) in a folder
// of the test's own, its settings file beside it. The file names the file
// beside the module as the one in use (shared=1) and a cache folder inside
// the test's folder; it is written before the load, which reads it.
class Module {
 public:
  explicit Module(const std::string& settings, bool withEngine = true) {
    MakeFolders(cache_);
    fs::copy_file(fs::u8path(TAVU_PLUGIN_PATH), fs::u8path(path_));
    if (withEngine) fs::copy_file(fs::u8path(TAVU_ENGINE_DLL), fs::u8path(folder_ / "7z.dll"));
    WriteFile(ini(), "[tavu_s]\r\nshared=1\r\nfolder=" + cache_ + "\r\n" + settings);
    plugin_ = new host::Plugin;
    if (!plugin_->Load(path_.c_str())) throw std::runtime_error("cannot load " + path_);
  }
  // The folder goes once the module has left the process (an extractor
  // thread may keep it a little longer).
  ~Module() {
    delete plugin_;
    WaitFor([this] { return ::GetModuleHandleA(path_.c_str()) == nullptr; }, std::chrono::seconds(60));
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  host::Plugin* operator->() { return plugin_; }
  std::string ini() const { return path_ + ".ini"; }
  const std::string& cache() const { return cache_; }  // with its trailing "\"
  std::string Place(const std::string& name) const { return Backslashed(folder_ / name); }
  const std::string& path() const { return path_; }

  // The filters of GetPluginInfo, in order.
  std::vector<std::string> Filters() {
    std::vector<std::string> filters;
    char buffer[4096];
    for (int i = 2; plugin_->getPluginInfo(i, buffer, sizeof buffer) > 0; i += 2) filters.push_back(buffer);
    return filters;
  }
  bool Supports(const std::string& name) {
    static char header[2048] = {};
    return plugin_->isSupported(name.c_str(), reinterpret_cast<std::uintptr_t>(header)) != 0;
  }
  // GetFile of item `index` in memory mode; its bytes.
  std::string Item(const std::string& archive, int index) {
    host::HLOCAL handle = nullptr;
    const int code = plugin_->getFile(archive.c_str(), index, &handle, kMemoryMode, nullptr, 0);
    if (code != 0 || handle == nullptr) return "<code " + std::to_string(code) + ">";
    std::string bytes(static_cast<const char*>(handle), ::LocalSize(handle));
    platform::LocalRelease(handle);
    return bytes;
  }

 private:
  TempFolder folder_;
  std::string path_ = Backslashed(folder_ / kModuleFileName);
  std::string cache_ = Backslashed(folder_ / "cache") + "\\";
  host::Plugin* plugin_ = nullptr;
};

class ConfigDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the dialogs need a display (scripts/test.sh starts Xvfb)";
    // A per-user settings file would be the one in use, not the test's.
    char appData[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    ASSERT_FALSE(Exists(std::string(appData) + "\\tavu\\" + kModuleFileName + ".ini"))
        << "a per-user settings file exists in this Wine prefix";
  }

  // ConfigurationDlg with `mode`, `times` times in a row, with `script`
  // playing the user; the user's failure, if any, fails the test.
  void Show(Module& module, int mode, std::function<void(User&)> script, int times = 1, HWND parent = nullptr) {
    User user(std::move(script));
    for (int i = 0; i < times; ++i) EXPECT_EQ(module->configurationDlg(parent, mode), 0);
    const std::string failure = user.Finish();
    EXPECT_EQ(failure, "");
  }

  // The solid-cache dialog, opened from the configuration dialog; `inSolid`
  // plays the user there and closes it, then the configuration dialog is
  // cancelled.
  void ShowSolid(Module& module, std::function<void(User&, HWND)> inSolid) {
    Show(module, 1, [&](User& user) {
      const HWND config = user.Wait(kConfigCaption);
      User::PressLater(config, kSolid);
      const HWND solid = user.Wait(kSolidCaption);
      inSolid(user, solid);
      user.WaitClosed(solid);
      User::PressLater(config, IDCANCEL);
      user.WaitClosed(config);
    });
  }
};

TEST_F(ConfigDialogs, ModeZeroShowsTheAboutBoxAnyOtherTheConfigurationModalOverTheHostAndTheResultIsZero) {
  Module module("");
  const std::string engineVersion = FileVersionOf(TAVU_ENGINE_DLL);
  ASSERT_NE(engineVersion, "");
  // The host's window, on the thread that calls the export.
  const HWND host = ::CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                      nullptr, nullptr, nullptr);
  ASSERT_NE(host, nullptr);
  const struct {
    int mode;
    const char* caption;
  } cases[] = {{0, kAboutCaption}, {1, kConfigCaption}, {2, kConfigCaption}, {-1, kConfigCaption}};
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    std::string version = "<not seen>";
    bool otherShown = true, ownedByHost = false, hostDisabled = false;
    Show(
        module, c.mode,
        [&](User& user) {
          const HWND dialog = user.Wait(c.caption);
          otherShown = FindVisible(c.caption == kAboutCaption ? kConfigCaption : kAboutCaption) != nullptr;
          ownedByHost = ::GetWindow(dialog, GW_OWNER) == host;
          hostDisabled = !::IsWindowEnabled(host);
          if (c.mode == 0) {
            version = User::Text(dialog, kEngineVersion);
            KeepPicture(dialog, "about-102.png");
            User::PressLater(dialog, IDOK);
          } else {
            User::PressLater(dialog, IDCANCEL);
          }
          user.WaitClosed(dialog);
        },
        1, host);
    EXPECT_FALSE(otherShown);
    EXPECT_TRUE(ownedByHost);
    EXPECT_TRUE(hostDisabled) << "modal";
    EXPECT_TRUE(::IsWindowEnabled(host));
    if (c.mode == 0) {
      EXPECT_EQ(version, engineVersion);
    }
  }
  ::DestroyWindow(host);
}

// The about box of a module with no engine beside it and none named in the
// registry, in a host process of its own: the test program's folder holds
// an engine that a search by bare name would find.
TEST_F(ConfigDialogs, AboutBoxWithoutAnyEngineShowsAnEmptyVersionAndStaysUsable) {
  HKEY key = nullptr;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (::RegOpenKeyExA(root, "Software\\7-zip", 0, KEY_READ, &key) == ERROR_SUCCESS) {
      ::RegCloseKey(key);
      GTEST_SKIP() << "the registry names an engine folder";
    }
  }
  TempFolder folder;
  const std::string host = Backslashed(folder / "spi-host.exe"), plugin = Backslashed(folder / kModuleFileName);
  fs::copy_file(fs::u8path(TAVU_SPI_HOST_PATH), fs::u8path(host));
  fs::copy_file(fs::u8path(TAVU_PLUGIN_PATH), fs::u8path(plugin));
  WriteFile(plugin + ".ini", "[tavu_s]\r\nshared=1\r\nfolder=" + Backslashed(folder.path()) + "\\\r\n");
  std::string version = "<not seen>";
  bool closed = false;
  User user([&](User& u) {
    const HWND about = u.Wait(kAboutCaption);
    version = User::Text(about, kEngineVersion);
    User::PressLater(about, IDOK);
    u.WaitClosed(about);
    closed = true;
  });
  // The host starts in the copies' folder: a search by bare name also looks
  // in the current folder, and the test program's holds an engine.
  char testFolder[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, testFolder);
  ::SetCurrentDirectoryA(folder.path().c_str());
  const ToolResult result = RunTool({host, "config", plugin, "0"});
  ::SetCurrentDirectoryA(testFolder);
  EXPECT_EQ(user.Finish(), "");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(version, "");
  EXPECT_TRUE(closed);
}

TEST_F(ConfigDialogs, ConfigurationShowsTheLiveSettingsAndOkPutsTheChangesInPlaceAtOnce) {
  Module module("zip=0\r\nuser_extensions=abc;nrg\r\n");
  std::vector<User::Line> before, after;
  std::string userBefore, userAfter;
  bool topMostBefore = true, perUserBefore = true, topMostAfter = false;
  Show(
      module, 1,
      [&](User& user) {
        HWND config = user.Wait(kConfigCaption);
        KeepPicture(config, "config-101.png");
        before = User::Lines(config);
        userBefore = User::Text(config, kUserExtensions);
        topMostBefore = User::Checked(config, kTopMost);
        perUserBefore = User::Checked(config, kPerUser);
        User::Toggle(config, "*.zip ");
        User::Toggle(config, "*.7z ");
        User::Type(config, kUserExtensions, "nrg;iso2");
        User::Press(config, kTopMost);
        User::PressLater(config, IDOK);
        user.WaitClosed(config);
        // The next opening shows what was confirmed.
        config = user.Wait(kConfigCaption);
        after = User::Lines(config);
        userAfter = User::Text(config, kUserExtensions);
        topMostAfter = User::Checked(config, kTopMost);
        User::PressLater(config, IDCANCEL);
        user.WaitClosed(config);
      },
      2);

  auto line = [](const std::vector<User::Line>& lines, const std::string& prefix) {
    for (const User::Line& l : lines) {
      if (l.text.rfind(prefix, 0) == 0) return l;
    }
    return User::Line{"<none>", false};
  };
  ASSERT_GT(before.size(), 10u);
  EXPECT_EQ(line(before, "*.7z ").text, "*.7z      7z");
  EXPECT_TRUE(line(before, "*.7z ").selected);
  EXPECT_FALSE(line(before, "*.zip ").selected);
  EXPECT_EQ(userBefore, "abc;nrg");
  EXPECT_FALSE(topMostBefore);
  EXPECT_FALSE(perUserBefore) << "the file beside the module is in use";

  EXPECT_TRUE(line(after, "*.zip ").selected);
  EXPECT_FALSE(line(after, "*.7z ").selected);
  EXPECT_EQ(userAfter, "iso2;nrg") << "kept in the table's order";
  EXPECT_TRUE(topMostAfter);

  EXPECT_EQ(IniValue(module.ini(), "zip"), "1");
  EXPECT_EQ(IniValue(module.ini(), "7z"), "0");
  EXPECT_EQ(IniValue(module.ini(), "user_extensions"), "iso2;nrg");
  EXPECT_EQ(IniValue(module.ini(), "topmost"), "true");
  EXPECT_EQ(IniValue(module.ini(), "shared"), "1");
  EXPECT_TRUE(module.Supports("a.zip"));
  EXPECT_FALSE(module.Supports("a.7z"));
  EXPECT_TRUE(module.Supports("a.iso2"));
  EXPECT_FALSE(module.Supports("a.abc"));
}

TEST_F(ConfigDialogs, EveryLineDeselectedWritesZeroForEveryExtensionAndLeavesTheUserExtensions) {
  Module module("");
  std::size_t lines = 0, selectedAfterSelectAll = 0, selectedAfterUnselectAll = 99;
  Show(module, 1, [&](User& user) {
    const HWND config = user.Wait(kConfigCaption);
    User::Press(config, kUnselectAll);
    User::Press(config, kSelectAll);
    for (const User::Line& line : User::Lines(config)) selectedAfterSelectAll += line.selected;
    User::Press(config, kUnselectAll);
    selectedAfterUnselectAll = 0;
    for (const User::Line& line : User::Lines(config)) selectedAfterUnselectAll += line.selected;
    lines = User::Lines(config).size();
    User::Type(config, kUserExtensions, "nrg");
    User::PressLater(config, IDOK);
    user.WaitClosed(config);
  });
  ASSERT_GT(lines, 10u);
  EXPECT_EQ(selectedAfterSelectAll, lines);
  EXPECT_EQ(selectedAfterUnselectAll, 0u);

  const std::vector<std::string> settingKeys = {"user_extensions", "solid7z",    "solidrar", "lookahead",
                                                "memory",          "disk",       "purge_memory",
                                                "purge_disk",      "folder",     "topmost",  "shared"};
  std::size_t extensionKeys = 0;
  for (const auto& [key, value] : IniKeys(module.ini())) {
    if (std::find(settingKeys.begin(), settingKeys.end(), key) != settingKeys.end()) continue;
    ++extensionKeys;
    EXPECT_EQ(value, "0") << key;
  }
  EXPECT_EQ(extensionKeys, lines);
  EXPECT_EQ(module.Filters(), std::vector<std::string>{"*.nrg"});
  EXPECT_FALSE(module.Supports("a.zip"));
  EXPECT_FALSE(module.Supports("a.7z"));
  EXPECT_TRUE(module.Supports("a.nrg"));
}

TEST_F(ConfigDialogs, LoadDefaultThenCancelWritesNothingAndTheDefaultsStayLive) {
  Module module("zip=0\r\nuser_extensions=abc\r\nmemory=50\r\n");
  const std::string iniBefore = ReadFile(module.ini());
  bool zipSelected = false, perUserShown = false, perUserAtNextOpening = false, zipAtNextOpening = false;
  std::string userExtensions;
  auto zipLine = [](HWND config) {
    for (const User::Line& line : User::Lines(config)) {
      if (line.text.rfind("*.zip ", 0) == 0) return line.selected;
    }
    return false;
  };
  Show(
      module, 1,
      [&](User& user) {
        HWND config = user.Wait(kConfigCaption);
        User::Press(config, kLoadDefault);
        zipSelected = zipLine(config);
        userExtensions = User::Text(config, kUserExtensions);
        perUserShown = User::Checked(config, kPerUser);
        User::PressLater(config, IDCANCEL);
        user.WaitClosed(config);
        config = user.Wait(kConfigCaption);
        perUserAtNextOpening = User::Checked(config, kPerUser);
        zipAtNextOpening = zipLine(config);
        User::PressLater(config, IDCANCEL);
        user.WaitClosed(config);
      },
      2);
  EXPECT_TRUE(zipSelected);
  EXPECT_EQ(userExtensions, "bin;img;mdf");
  EXPECT_TRUE(perUserShown) << "the defaults have the shared flag off";
  EXPECT_TRUE(perUserAtNextOpening);
  EXPECT_TRUE(zipAtNextOpening);
  EXPECT_EQ(ReadFile(module.ini()), iniBefore);
  EXPECT_TRUE(module.Supports("a.zip"));
  EXPECT_FALSE(module.Supports("a.abc"));
}

TEST_F(ConfigDialogs, LoadDefaultThenSolidOkSavesTheDefaultsThoughTheConfigurationIsCancelled) {
  Module module("zip=0\r\nuser_extensions=abc\r\nmemory=50\r\n");
  std::string memoryShown;
  Show(module, 1, [&](User& user) {
    const HWND config = user.Wait(kConfigCaption);
    User::Press(config, kLoadDefault);
    User::PressLater(config, kSolid);
    const HWND solid = user.Wait(kSolidCaption);
    memoryShown = User::Text(solid, kMemory);
    User::Type(solid, kDisk, "2048");
    User::PressLater(solid, IDOK);
    user.WaitClosed(solid);
    User::PressLater(config, IDCANCEL);
    user.WaitClosed(config);
  });
  EXPECT_EQ(memoryShown, "100");
  EXPECT_EQ(IniValue(module.ini(), "disk"), "2048");
  EXPECT_EQ(IniValue(module.ini(), "memory"), "100");
  EXPECT_EQ(IniValue(module.ini(), "zip"), "1");
  EXPECT_EQ(IniValue(module.ini(), "user_extensions"), "bin;img;mdf");
}

TEST_F(ConfigDialogs, SolidCacheDialogShowsTheLiveValuesAndOkWithoutAChangeWritesNothing) {
  Module module("solidrar=0\r\nlookahead=-1\r\nmemory=64\r\ndisk=-1\r\npurge_memory=3\r\npurge_disk=4\r\n");
  const std::string iniBefore = ReadFile(module.ini());
  std::map<int, std::string> shown;
  bool solid7z = false, solidrar = true, lookaheadEnabled = true;
  ShowSolid(module, [&](User& user, HWND solid) {
    KeepPicture(solid, "solid-104.png");
    for (int id : {kLookahead, kMemory, kDisk, kPurgeMemory, kPurgeDisk, kFolder}) shown[id] = User::Text(solid, id);
    solid7z = User::Checked(solid, kSolid7z);
    solidrar = User::Checked(solid, kSolidRar);
    lookaheadEnabled = User::Enabled(solid, kLookahead);
    User::PressLater(solid, IDOK);
  });
  EXPECT_EQ(shown, (std::map<int, std::string>{{kLookahead, "-1"},
                                               {kMemory, "64"},
                                               {kDisk, "-1"},
                                               {kPurgeMemory, "3"},
                                               {kPurgeDisk, "4"},
                                               {kFolder, module.cache()}}));
  EXPECT_TRUE(solid7z);
  EXPECT_FALSE(solidrar);
  EXPECT_FALSE(lookaheadEnabled) << "the look-ahead is shown, not edited";
  EXPECT_EQ(ReadFile(module.ini()), iniBefore);
}

TEST_F(ConfigDialogs, NumericFieldsTakeTheLeadingSignedDecimal) {
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {{"abc", "0"},         {"12MB", "12"},         {"-3", "-3"},
               {"  +7", "7"},        {"99999999999", "2147483647"},
               {"-99999999999", "-2147483648"}, {"", "0"}};
  Module module("");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    // The purge field starts elsewhere, so that every case is a change.
    ShowSolid(module, [&](User&, HWND solid) {
      User::Type(solid, kPurgeMemory, "55");
      User::Type(solid, kMemory, c.typed);
      User::PressLater(solid, IDOK);
    });
    EXPECT_EQ(IniValue(module.ini(), "memory"), c.stored);
    EXPECT_EQ(IniValue(module.ini(), "purge_memory"), "55");
  }
}

// The folder field at OK: what the user is told, whether the dialog stays
// open, and what is stored. `answers` are the buttons pressed on the
// messages in turn.
TEST_F(ConfigDialogs, CacheFolderIsCheckedAtOk) {
  struct Case {
    const char* name;
    std::function<std::string(Module&)> typed;  // the folder typed; may make files first
    std::vector<int> answers;
    std::vector<std::string> messages;  // each message's text begins so
    bool closes;
    std::function<std::string(Module&, const std::string&)> stored;  // from the typed text
  };
  auto unchanged = [](Module& m, const std::string&) { return m.cache(); };
  auto withSeparator = [](Module&, const std::string& typed) { return typed + "\\"; };
  const Case cases[] = {
      {"an existing file",
       [](Module& m) {
         WriteFile(m.Place("file"), "x");
         return m.Place("file");
       },
       {IDOK}, {"Path: "}, false, unchanged},
      {"below a file",
       [](Module& m) {
         WriteFile(m.Place("file"), "x");
         return m.Place("file") + "\\sub\\deeper";
       },
       {IDYES, IDOK}, {"Directory: ", "Directory: "}, false, unchanged},
      {"missing, not to be created",
       [](Module& m) { return m.Place("new\\deeper"); }, {IDNO}, {"Directory: "}, false, unchanged},
      {"missing with missing parents, created",
       [](Module& m) { return m.Place("new\\deeper"); }, {IDYES}, {"Directory: "}, true, withSeparator},
      {"without the trailing separator",
       [](Module& m) {
         MakeFolders(m.Place("moved"));
         return m.Place("moved");
       },
       {}, {}, true, withSeparator},
      {"differing only in letter case",
       [](Module& m) {
         std::string upper = m.cache();
         std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(::toupper(c)); });
         return upper;
       },
       {}, {}, true, [](Module&, const std::string& typed) { return typed; }},
      {"the stored folder, deleted since",
       [](Module& m) {
         // The Unix way: the module holds its database open in there.
         RunTool({"rm", "-rf", m.cache()});
         return m.cache();
       },
       {IDYES}, {"Directory: "}, true, unchanged},
      {"longer than a field takes",
       [](Module& m) { return m.Place(std::string(2100, 'd')); }, {IDOK}, {"Cache folder: the text is longer than 2047"},
       false, unchanged},
      {"a folder that cannot hold the cache",
       [](Module& m) {
         // Its database's name is taken by a folder.
         MakeFolders(m.Place("nodb\\tavu_s.db"));
         return m.Place("nodb\\");
       },
       {IDOK}, {"Cache folder: "}, false, unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module module("");
    const std::string typed = c.typed(module);
    const std::string iniBefore = ReadFile(module.ini());
    std::vector<std::string> messages;
    bool stayedOpen = false;
    ShowSolid(module, [&](User& user, HWND solid) {
      User::Type(solid, kFolder, typed);
      User::PressLater(solid, IDOK);
      for (int button : c.answers) messages.push_back(user.Answer(kMessageCaption, button));
      if (!c.closes) {
        ::Sleep(200);
        stayedOpen = ::IsWindow(solid) && ::IsWindowVisible(solid);
        User::PressLater(solid, IDCANCEL);
      }
    });
    ASSERT_EQ(messages.size(), c.messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].rfind(c.messages[i], 0), 0u) << messages[i];
    }
    if (c.closes) {
      EXPECT_EQ(IniValue(module.ini(), "folder"), c.stored(module, typed));
      EXPECT_TRUE(Exists(c.stored(module, typed)));
    } else {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(ReadFile(module.ini()), iniBefore);
    }
  }
}

TEST_F(ConfigDialogs, MessagesOfTheFolderCheckNameTheFolder) {
  Module module("");
  WriteFile(module.Place("file"), "x");
  std::string isFile, notFound;
  ShowSolid(module, [&](User& user, HWND solid) {
    User::Type(solid, kFolder, module.Place("file"));
    User::PressLater(solid, IDOK);
    isFile = user.Answer(kMessageCaption, IDOK);
    User::Type(solid, kFolder, module.Place("absent"));
    User::PressLater(solid, IDOK);
    notFound = user.Answer(kMessageCaption, IDNO);
    User::PressLater(solid, IDCANCEL);
  });
  EXPECT_EQ(isFile, "Path: " + module.Place("file") + " already exists and is not a directory.");
  EXPECT_EQ(notFound, "Directory: " + module.Place("absent") + " is not found, create?");
}

TEST_F(ConfigDialogs, FolderBrowserCancelledLeavesTheFolderField) {
  Module module("");
  std::string field = "<not seen>";
  ShowSolid(module, [&](User& user, HWND solid) {
    User::PressLater(solid, kBrowse);
    const HWND browser = user.WaitOwnedBy(solid);
    ::PostMessageA(browser, WM_COMMAND, IDCANCEL, 0);
    user.WaitClosed(browser);
    field = User::Text(solid, kFolder);
    User::PressLater(solid, IDCANCEL);
  });
  EXPECT_EQ(field, module.cache());
}

// The cache's folder and its contents as the module uses them: a solid 7z
// archive whose items go to the disk tier at once (memory=0).
class ConfigDialogsWithCache : public ConfigDialogs {
 protected:
  void SetUp() override {
    ConfigDialogs::SetUp();
    MakeArchive(archive_, archiveFolder_.path(), {{"a.txt", "first item"}, {"b.txt", "second item"}}, {"-ms=on"});
  }
  TempFolder archiveFolder_;
  const std::string archive_ = Backslashed(archiveFolder_ / "solid.7z");
  Module module_{"memory=0\r\n"};
};

TEST_F(ConfigDialogsWithCache, AMovedFolderTakesTheNextCacheEntries) {
  const std::string moved = module_.Place("moved") + "\\";
  MakeFolders(moved);
  ShowSolid(module_, [&](User&, HWND solid) {
    User::Type(solid, kFolder, moved);
    User::PressLater(solid, IDOK);
  });
  EXPECT_EQ(IniValue(module_.ini(), "folder"), moved);
  EXPECT_EQ(module_.Item(archive_, 1), "second item");
  EXPECT_FALSE(CacheFiles(moved).empty());
  EXPECT_TRUE(CacheFiles(module_.cache()).empty());
}

// The new folder's database cannot be made (its name is taken by a folder):
// the user is told, the dialog stays open, nothing is saved, and the cache
// goes on in the old folder.
TEST_F(ConfigDialogsWithCache, AFolderThatCannotHoldTheCacheLeavesTheOldOneLive) {
  ASSERT_EQ(module_.Item(archive_, 0), "first item");
  ASSERT_TRUE(WaitFor([&] { return CacheFiles(module_.cache()).size() == 2; }, kPatience));
  const std::string unusable = module_.Place("nodb") + "\\";
  MakeFolders(unusable + "tavu_s.db");
  const std::string iniBefore = ReadFile(module_.ini());
  std::string message;
  bool stayedOpen = false;
  ShowSolid(module_, [&](User& user, HWND solid) {
    User::Type(solid, kFolder, unusable);
    User::Type(solid, kMemory, "5");
    User::PressLater(solid, IDOK);
    message = user.Answer(kMessageCaption, IDOK);
    stayedOpen = ::IsWindowVisible(solid) != 0;
    User::PressLater(solid, IDCANCEL);
  });
  EXPECT_EQ(message.rfind("Cache folder: " + unusable + " cannot be used", 0), 0u) << message;
  EXPECT_NE(message.find("The cache stays in " + module_.cache()), std::string::npos) << message;
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(ReadFile(module_.ini()), iniBefore);
  EXPECT_EQ(module_.Item(archive_, 1), "second item");
  EXPECT_FALSE(CacheFiles(module_.cache()).empty());
  EXPECT_TRUE(CacheFiles(unusable).empty());
}

TEST_F(ConfigDialogsWithCache, ClearAnsweredNoKeepsTheCacheAndYesEmptiesItWhileTheModuleGoesOn) {
  ASSERT_EQ(module_.Item(archive_, 0), "first item");
  // The extractor goes on to the end of the archive.
  ASSERT_TRUE(WaitFor([&] { return CacheFiles(module_.cache()).size() == 2; }, kPatience));
  const std::vector<std::string> cached = CacheFiles(module_.cache());
  std::string question;
  std::vector<std::string> afterNo, afterYes;
  bool stayedOpen = false;
  std::string folderField;
  ShowSolid(module_, [&](User& user, HWND solid) {
    User::PressLater(solid, kClear);
    const HWND box = user.Wait(kConfirmCaption);
    KeepPicture(box, "clear-confirmation.png");
    question = User::MessageText(box);
    User::PressLater(box, IDNO);
    user.WaitClosed(box);
    afterNo = CacheFiles(module_.cache());
    User::PressLater(solid, kClear);
    user.Answer(kConfirmCaption, IDYES);
    // The clear runs once the box has gone.
    WaitFor([&] { return CacheFiles(module_.cache()).empty(); }, std::chrono::seconds(10));
    afterYes = CacheFiles(module_.cache());
    stayedOpen = ::IsWindowVisible(solid) != 0;
    folderField = User::Text(solid, kFolder);
    User::PressLater(solid, IDCANCEL);
  });
  EXPECT_EQ(question, "Do you want to clear cache contents?");
  EXPECT_EQ(afterNo, cached);
  EXPECT_TRUE(afterYes.empty());
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(folderField, module_.cache());
  EXPECT_EQ(module_.Item(archive_, 1), "second item");
  EXPECT_EQ(module_.Item(archive_, 0), "first item");
}

// What each label needs in the dialog's own font against the width its
// control has: printed for the texts that do not fit, so that a picture's
// cut label can be told apart from a fault of the template.
TEST_F(ConfigDialogs, DialogsUseTheShellFontAndTellTheTextsWiderThanTheirControls) {
  Module module("");
  std::map<std::string, std::vector<Measured>> dialogs;
  std::map<std::string, std::string> baseUnits;
  auto note = [&](const char* name, HWND dialog) {
    dialogs[name] = MeasureControls(dialog);
    RECT units{0, 0, 4, 8};
    ::MapDialogRect(dialog, &units);
    baseUnits[name] = std::to_string(units.right) + "x" + std::to_string(units.bottom);
  };
  Show(module, 1, [&](User& user) {
    const HWND config = user.Wait(kConfigCaption);
    note("101", config);
    User::PressLater(config, kSolid);
    const HWND solid = user.Wait(kSolidCaption);
    note("104", solid);
    User::PressLater(solid, IDCANCEL);
    user.WaitClosed(solid);
    User::PressLater(config, IDCANCEL);
    user.WaitClosed(config);
  });
  Show(module, 0, [&](User& user) {
    const HWND about = user.Wait(kAboutCaption);
    note("102", about);
    User::PressLater(about, IDOK);
    user.WaitClosed(about);
  });
  // The face "MS Shell Dlg" stands for here (Tahoma on Windows; under Wine
  // Tahoma when Wine's own fonts are in the prefix, a substitute without),
  // and the width of the 52 letters whose average makes the dialog units.
  char shellFace[64] = {};
  SIZE letters{};
  {
    const HDC dc = ::GetDC(nullptr);
    const HFONT font = ::CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "MS Shell Dlg");
    const HGDIOBJ old = ::SelectObject(dc, font);
    ::GetTextFaceA(dc, sizeof shellFace, shellFace);
    ::GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
    ::ReleaseDC(nullptr, dc);
  }
  std::printf("MS Shell Dlg 8 is drawn as %s; A-Za-z take %ld px\n", shellFace, static_cast<long>(letters.cx));
  for (const auto& [name, controls] : dialogs) {
    std::printf("dialog %s, 4 x 8 dialog units are %s px\n", name.c_str(), baseUnits[name].c_str());
    for (const Measured& m : controls) {
      // The template's shell font, not the system font: a template without
      // DS_SETFONT or its FONT line would show "System" here.
      EXPECT_STREQ(m.face.c_str(), shellFace) << name << " " << m.id << " " << m.text;
      // Fields scroll; labels and buttons are cut or wrapped.
      if (m.kind == "Edit" || m.textWidth <= m.room) continue;
      std::printf("  %5d %-9s at %d,%d: text %d px, room %d px \"%s\"\n", m.id, m.kind.c_str(),
                  static_cast<int>(m.box.left), static_cast<int>(m.box.top), m.textWidth, m.room, m.text.c_str());
    }
  }
}

}  // namespace
