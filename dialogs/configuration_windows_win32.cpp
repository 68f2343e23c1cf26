// The plug-in's own windows on Windows: the configuration dialog (101), the
// solid-cache dialog (104) it opens, and the about box (102), all modal and
// shown from the module's templates. What they show and do is the
// platform-neutral form of dialogs/config_form.h and dialogs/solid_form.h,
// shared with the Linux terminal; this file only moves it between the forms
// and the controls. Each dialog keeps the live objects it was opened with in
// its user value, and hands them to the forms.
//
// No exception may unwind through the dialog manager: each procedure
// catches everything. The solid-cache dialog also tells the user what
// failed and stays open, since its OK may name a folder that turns out
// unable to hold the cache, and the user must be able to pick another.
#include "dialogs/configuration_windows.h"

#include <windows.h>
#include <shlobj.h>

#include <exception>
#include <string>

#include "config/ask_user.h"
#include "dialogs/about_text.h"
#include "dialogs/applied_settings.h"
#include "dialogs/config_form.h"
#include "dialogs/solid_form.h"
#include "platform/win32/this_module.h"
#include "platform/exception_barrier.h"
#include "resources/resource_ids.h"

namespace dialogs {

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;

constexpr char kBrowseTitle[] = "Specify cache folder";
// A procedure's answer after a failure while handling a message.
constexpr INT_PTR kFailed = 8;

// The dialog that owns the messages the forms ask for. The forms take a
// plain function, and every dialog runs on the thread that opened it, so
// the owner is kept per thread; a nested dialog puts its own in place and
// gives the outer one back when its message is handled.
thread_local HWND messageOwner = nullptr;

class MessageOwner {
 public:
  explicit MessageOwner(HWND dialog) : previous_(messageOwner) { messageOwner = dialog; }
  ~MessageOwner() { messageOwner = previous_; }
  MessageOwner(const MessageOwner&) = delete;
  MessageOwner& operator=(const MessageOwner&) = delete;

 private:
  HWND previous_;
};

MessageAnswer AskOwned(const std::string& text, const std::string& caption, MessageButtons buttons) {
  UINT style = MB_OK | MB_ICONWARNING;
  switch (buttons) {
    case MessageButtons::Ok: style = MB_OK | MB_ICONWARNING; break;
    case MessageButtons::YesNo: style = MB_YESNO | MB_ICONWARNING; break;
    case MessageButtons::ErrorOk: style = MB_OK | MB_ICONERROR; break;
    case MessageButtons::PlainYesNo: style = MB_YESNO; break;
  }
  switch (::MessageBoxA(messageOwner, text.c_str(), caption.c_str(), style)) {
    case IDYES: return MessageAnswer::Yes;
    case IDNO: return MessageAnswer::No;
    case IDOK: return MessageAnswer::Ok;
    default: return MessageAnswer::NoAnswer;
  }
}

// Called inside a catch block: the failure goes to the module's sink and is
// told to the user. Nothing leaves.
void TellFailure(HWND dialog, const char* label) noexcept {
  platform::ApiExceptionSink(label);
  try {
    std::string text = "The command failed.";
    try {
      throw;
    } catch (const std::exception& error) {
      text += std::string("\n\n") + error.what();
    } catch (...) {
    }
    ::MessageBoxA(dialog, text.c_str(), config::kMessageCaption, MB_OK | MB_ICONERROR);
  } catch (...) {
  }
}

// The whole text of a control, however long: a length limit is the form's
// to judge, with a message, never a cut here.
std::string ControlText(HWND dialog, int id) {
  const HWND control = ::GetDlgItem(dialog, id);
  const int length = ::GetWindowTextLengthA(control);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int copied = ::GetWindowTextA(control, &text[0], length + 1);
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return text;
}

bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Check(HWND dialog, int id, bool on) { ::CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

// ---- Dialog 101. Its user value is the window's record: the live objects
// and the form, whose lines are list 1021's lines in order, each with the
// extension it shows.

struct ConfigWindow {
  const LiveObjects& live;
  ConfigForm form;
};

void FillConfig(HWND dialog, ConfigWindow* window) {
  ConfigForm* form = &window->form;
  *form = FillConfigDialog(window->live);
  const HWND list = ::GetDlgItem(dialog, IDC_CONFIG_EXTENSIONS);
  ::SendMessageA(list, LB_RESETCONTENT, 0, 0);
  for (const ConfigForm::Line& line : form->lines) {
    const LRESULT index = ::SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.text.c_str()));
    if (index >= 0) ::SendMessageA(list, LB_SETSEL, line.selected ? TRUE : FALSE, index);
  }
  ::SendMessageA(list, LB_SETCARETINDEX, 0, FALSE);
  ::SetDlgItemTextA(dialog, IDC_CONFIG_USER_EXTENSIONS, form->userExtensions.c_str());
  Check(dialog, IDC_CONFIG_TOPMOST, form->topMost);
  Check(dialog, IDC_CONFIG_PER_USER, form->perUser);
}

void AcceptConfig(HWND dialog, ConfigWindow* window) {
  ConfigForm* form = &window->form;
  const HWND list = ::GetDlgItem(dialog, IDC_CONFIG_EXTENSIONS);
  for (std::size_t i = 0; i < form->lines.size(); ++i) {
    form->lines[i].selected = ::SendMessageA(list, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
  }
  form->userExtensions = ControlText(dialog, IDC_CONFIG_USER_EXTENSIONS);
  form->topMost = Checked(dialog, IDC_CONFIG_TOPMOST);
  form->perUser = Checked(dialog, IDC_CONFIG_PER_USER);
  AcceptConfigDialog(window->live, *form, &AskOwned);
}

INT_PTR CALLBACK SolidDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

INT_PTR CALLBACK ConfigDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    MessageOwner owner(dialog);
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      FillConfig(dialog, reinterpret_cast<ConfigWindow*>(lParam));
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    auto* window = reinterpret_cast<ConfigWindow*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    if (window == nullptr) return FALSE;
    const HWND list = ::GetDlgItem(dialog, IDC_CONFIG_EXTENSIONS);
    switch (LOWORD(wParam)) {
      case IDOK:
        AcceptConfig(dialog, window);
        ::EndDialog(dialog, IDOK);
        return TRUE;
      case IDCANCEL:
        // Nothing is undone: what Load Default or the solid-cache dialog
        // put in place stays.
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      case IDC_CONFIG_LOAD_DEFAULT:
        ResetSettings(window->live);
        FillConfig(dialog, window);
        return TRUE;
      case IDC_CONFIG_SOLID:
        ::DialogBoxParamA(platform::win32::ThisModule(), MAKEINTRESOURCEA(IDD_SOLID), dialog, &SolidDlgProc,
                          reinterpret_cast<LPARAM>(&window->live));
        return TRUE;
      case IDC_CONFIG_SELECT_ALL:
        ::SendMessageA(list, LB_SELITEMRANGE, TRUE, MAKELPARAM(0, 65535));
        return TRUE;
      case IDC_CONFIG_UNSELECT_ALL:
        ::SendMessageA(list, LB_SELITEMRANGE, FALSE, MAKELPARAM(0, 65535));
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    platform::ApiExceptionSink("ConfigDlgProc");
    return kFailed;
  }
}

// ---- Dialog 104. Its user value is the live objects.

struct SolidField {
  int id;
  std::string SolidForm::*text;
};
constexpr SolidField kSolidFields[] = {
    {IDC_SOLID_LOOKAHEAD, &SolidForm::lookahead},      {IDC_SOLID_MEMORY, &SolidForm::memory},
    {IDC_SOLID_DISK, &SolidForm::disk},                {IDC_SOLID_PURGE_MEMORY, &SolidForm::purgeMemory},
    {IDC_SOLID_PURGE_DISK, &SolidForm::purgeDisk},     {IDC_SOLID_FOLDER, &SolidForm::folder},
};

void FillSolid(HWND dialog, const LiveObjects& live) {
  const SolidForm form = FillSolidDialog(live);
  Check(dialog, IDC_SOLID_7Z, form.solid7z);
  Check(dialog, IDC_SOLID_RAR, form.solidrar);
  for (const SolidField& field : kSolidFields) ::SetDlgItemTextA(dialog, field.id, (form.*field.text).c_str());
  // Shown, but not the user's to change.
  ::EnableWindow(::GetDlgItem(dialog, IDC_SOLID_LOOKAHEAD), FALSE);
}

bool AcceptSolid(HWND dialog, const LiveObjects& live) {
  SolidForm form;
  form.solid7z = Checked(dialog, IDC_SOLID_7Z);
  form.solidrar = Checked(dialog, IDC_SOLID_RAR);
  for (const SolidField& field : kSolidFields) form.*field.text = ControlText(dialog, field.id);
  return AcceptSolidDialog(live, form, &AskOwned);
}

void BrowseForFolder(HWND dialog) {
  // The shell's browser wants a single-threaded apartment. A thread already
  // in one gets S_FALSE, which is undone like S_OK; a thread in the other
  // kind keeps it, and the browser is shown all the same.
  const bool initialised = SUCCEEDED(::CoInitialize(nullptr));
  char displayName[MAX_PATH] = {};
  BROWSEINFOA browse{};
  browse.hwndOwner = dialog;
  browse.pszDisplayName = displayName;
  browse.lpszTitle = kBrowseTitle;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  if (LPITEMIDLIST item = ::SHBrowseForFolderA(&browse)) {
    char path[MAX_PATH] = {};
    if (::SHGetPathFromIDListA(item, path)) ::SetDlgItemTextA(dialog, IDC_SOLID_FOLDER, path);
    ::CoTaskMemFree(item);
  }
  if (initialised) ::CoUninitialize();
}

INT_PTR CALLBACK SolidDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    MessageOwner owner(dialog);
    if (message == WM_INITDIALOG) {
      ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      FillSolid(dialog, *reinterpret_cast<const LiveObjects*>(lParam));
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    const auto* live = reinterpret_cast<const LiveObjects*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    if (live == nullptr) return FALSE;
    switch (LOWORD(wParam)) {
      case IDOK:
        // On false the form has told the user why, and nothing was stored.
        if (AcceptSolid(dialog, *live)) ::EndDialog(dialog, IDOK);
        return TRUE;
      case IDCANCEL:
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      case IDC_SOLID_BROWSE:
        BrowseForFolder(dialog);
        return TRUE;
      case IDC_SOLID_CLEAR:
        ClearCacheAsked(*live, &AskOwned);
        return TRUE;
      default:
        return FALSE;
    }
  } catch (...) {
    // The dialog stays open and usable.
    TellFailure(dialog, "SolidDlgProc");
    return kFailed;
  }
}

// ---- Dialog 102.

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  try {
    if (message == WM_INITDIALOG) {
      ::SetDlgItemTextA(dialog, IDC_ABOUT_ENGINE_VERSION, EngineVersionText().c_str());
      return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
      ::EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    }
    return FALSE;
  } catch (...) {
    // The version label stays empty; the box stays usable.
    platform::ApiExceptionSink("AboutDlgProc");
    return kFailed;
  }
}

}  // namespace

void ShowConfigurationWindows(const LiveObjects& live, void* parent, int mode) {
  const HWND owner = static_cast<HWND>(parent);
  if (mode == 0) {
    ::DialogBoxParamA(platform::win32::ThisModule(), MAKEINTRESOURCEA(IDD_ABOUT), owner, &AboutDlgProc, 0);
    return;
  }
  // The line list: created empty here, filled by the dialog, released when
  // the dialog has closed.
  ConfigWindow window{live, {}};
  ::DialogBoxParamA(platform::win32::ThisModule(), MAKEINTRESOURCEA(IDD_CONFIG), owner, &ConfigDlgProc,
                    reinterpret_cast<LPARAM>(&window));
}

}  // namespace dialogs
