/*
 * Runs a tool in a forked child and collects its exit status and output. The child's two output
 * streams go to files in a temporary folder, which are read once the child has ended and before
 * the folder is removed. Paths and texts meant for tools pass through unchanged here.
 */
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace testing_support {

std::string ToolPath(const std::string& path) { return path; }
std::string ToolPathsIn(const std::string& text) { return text; }

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  TempFolder scratch;
  const std::string outPath = scratch / "out", errPath = scratch / "err";
  ToolResult result;
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::setsid();  // no controlling terminal: nothing may wait for a user
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& kv : extraEnv) ::putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Standard error is already the err file here, so this text comes back in result.err, with
    // status 127.
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, the value a failed fork leaves too.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

}  // namespace testing_support
