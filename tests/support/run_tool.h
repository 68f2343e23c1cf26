// Running a command-line tool from a test and reading what it printed.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ToolResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` (no shell) with standard input from /dev/null and no
// controlling terminal, and waits for it. In the Windows test programs a
// program whose name ends in ".exe" is a Windows program; any other is a Unix
// program, whose arguments get their Windows paths on drive Z: rewritten by
// ToolPathsIn.
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// The path under which a Unix tool sees `path`. The Windows test programs run
// under Wine, whose drive Z: is the Unix root: "Z:\tmp\x/a.7z" is
// "/tmp/x/a.7z". Other paths, and every path on Linux, stay as they are.
std::string ToolPath(const std::string& path);
// The same for every path on drive Z: inside a text such as a shell command,
// each running up to the next space or quote.
std::string ToolPathsIn(const std::string& text);

}  // namespace testing_support
