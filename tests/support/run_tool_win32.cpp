// Running tools from the Windows test programs under Wine. Windows programs
// (".exe") are started directly. Unix programs (7z, objdump) are started
// through /bin/sh, which Wine can run, but the exit status Wine reports for a
// Unix process means nothing, so the shell writes the status and the output
// into files that are read afterwards.
#include "tests/support/run_tool.h"
#include "tests/support/wide_text_win32.h"

#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <stdexcept>

#include "tests/support/temp_folder.h"

namespace testing_support {

namespace {

bool EndsWithNoCase(const std::string& text, const char* tail) {
  const std::size_t n = std::strlen(tail);
  return text.size() >= n && ::lstrcmpiA(text.c_str() + text.size() - n, tail) == 0;
}

bool IsDriveZ(const std::string& text, std::size_t at) {
  return at + 2 < text.size() && (text[at] == 'Z' || text[at] == 'z') && text[at + 1] == ':' &&
         (text[at + 2] == '\\' || text[at + 2] == '/');
}

// One argument as the Windows command line quotes it, so that the parser on
// the other side (the C run-time's, or Wine's for a Unix program) gives it
// back unchanged.
std::string QuoteForCommandLine(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

std::string QuoteForShell(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void WaitForWindowsProgram(const PROCESS_INFORMATION& process, DWORD* exitCode) {
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, exitCode);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
}

// Wine hands back no handles for a Unix process: the process handle is null
// and the thread handle is whatever the structure held, possibly the number
// of a handle this program owns. So neither is waited on or closed; the
// status file is the only sign that the process has finished.
bool WaitForUnixProgram(const std::string& statusFile) {
  for (int waited = 0; waited < 600000; waited += 20) {
    if (::GetFileAttributesA(statusFile.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    ::Sleep(20);
  }
  return false;
}

HANDLE InheritableFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(WideFromUtf8(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The current environment with `extra` (NAME=value) added or replaced.
std::wstring EnvironmentWith(const std::vector<std::string>& extra) {
  std::wstring block;
  wchar_t* current = ::GetEnvironmentStringsW();
  for (const wchar_t* p = current; p != nullptr && *p != 0; p += std::wcslen(p) + 1) {
    const std::wstring entry = p;
    bool replaced = false;
    for (const std::string& kv : extra) {
      const std::wstring name = WideFromUtf8(kv.substr(0, kv.find('=') + 1));
      if (::CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
        replaced = true;
      }
    }
    if (!replaced) block += entry + L'\0';
  }
  if (current != nullptr) ::FreeEnvironmentStringsW(current);
  for (const std::string& kv : extra) block += WideFromUtf8(kv) + L'\0';
  return block + L'\0';
}

ToolResult RunWindowsProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  TempFolder scratch;
  const std::string outPath = scratch / "out", errPath = scratch / "err";
  ToolResult result;
  std::string commandLine;
  for (const std::string& arg : argv) commandLine += (commandLine.empty() ? "" : " ") + QuoteForCommandLine(arg);
  std::wstring wideCommand = WideFromUtf8(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableFile("NUL", false);
  startup.hStdOutput = InheritableFile(outPath, true);
  startup.hStdError = InheritableFile(errPath, true);
  std::wstring environment = EnvironmentWith(extraEnv);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(nullptr, wideCommand.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &process);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (!started) {
    result.err = "cannot start " + argv[0];
    return result;
  }
  DWORD exitCode = 0;
  WaitForWindowsProgram(process, &exitCode);
  result.status = static_cast<int>(exitCode);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

ToolResult RunUnixProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  TempFolder scratch;
  const std::string out = ToolPath(scratch / "out"), err = ToolPath(scratch / "err");
  const std::string status = ToolPath(scratch / "status");
  std::string script = "exec </dev/null; env";
  for (const std::string& kv : extraEnv) script += " " + QuoteForShell(kv);
  for (const std::string& arg : argv) script += " " + QuoteForShell(ToolPathsIn(arg));
  script += " >" + QuoteForShell(out) + " 2>" + QuoteForShell(err) + "; echo $? >" + QuoteForShell(status + ".part") +
            " && mv " + QuoteForShell(status + ".part") + " " + QuoteForShell(status);
  std::wstring commandLine = WideFromUtf8("/bin/sh -c " + QuoteForCommandLine(script));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ToolResult result;
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    result.err = "cannot start /bin/sh";
    return result;
  }
  if (!WaitForUnixProgram(scratch / "status")) {
    result.err = "no status from " + argv[0];
    return result;
  }
  result.status = std::atoi(ReadFile(scratch / "status").c_str());
  result.out = ReadFile(scratch / "out");
  result.err = ReadFile(scratch / "err");
  return result;
}

}  // namespace

std::string ToolPath(const std::string& path) {
  if (!IsDriveZ(path, 0)) return path;
  std::string unix = path.substr(2);
  for (char& c : unix) {
    if (c == '\\') c = '/';
  }
  return unix;
}

std::string ToolPathsIn(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool startsWord = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
    if (!startsWord || !IsDriveZ(text, i)) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\'' && text[end] != '"') ++end;
    out += ToolPath(text.substr(i, end - i));
    i = end;
  }
  return out;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  if (argv.empty()) throw std::invalid_argument("RunTool: no program");
  return EndsWithNoCase(argv[0], ".exe") ? RunWindowsProgram(argv, extraEnv) : RunUnixProgram(argv, extraEnv);
}

}  // namespace testing_support
