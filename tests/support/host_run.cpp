#include "support/host_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace dravik_test {
namespace {

// Appends the text as one single-quoted shell word.
void append_quoted(std::string& command, const std::string& s) {
  command += " '";
  for (char c : s) {
    if (c == '\'')
      command += "'\\''";
    else
      command.push_back(c);
  }
  command.push_back('\'');
}

}  // namespace

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

HostRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string tag = std::to_string(::getpid());
  const auto out = dir / ("dravik_host_out_" + tag);
  const auto err = dir / ("dravik_host_err_" + tag);
  std::string command;
  append_quoted(command, program);
  for (const auto& a : args) append_quoted(command, a);
  if (!input.empty()) {
    command += " <";
    append_quoted(command, input);
  }
  command += " >";
  append_quoted(command, out.string());
  command += " 2>";
  append_quoted(command, err.string());
  const int raw = std::system(command.c_str());
  HostRun r;
  // The shell reports a program killed by a signal as 128 + the signal.
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.status = status > 128 ? -1 : status;
  r.out = slurp(out.string());
  r.err = slurp(err.string());
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace dravik_test

// Without the example host in the build the runs fail (status 127, from the shell).
#ifndef DRAVIK_SCAN_IMAGE
#define DRAVIK_SCAN_IMAGE "dravik-scan-not-built"
#endif

namespace dravik_test {

HostRun run_host(const std::vector<std::string>& args, const std::string& input) {
  return run_program(DRAVIK_SCAN_IMAGE, args, input);
}

}  // namespace dravik_test
