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
// controlling terminal, and waits for it.
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

}  // namespace testing_support
