// Runs the example host (dravik-scan, the build tree's examples/scan_image) as a user
// does, and collects its exit status and both output streams.
#pragma once

#include <string>
#include <vector>

namespace dravik_test {

struct HostRun {
  int status = -1;  // the exit status; -1 when the host did not exit normally (a crash)
  std::string out, err;
};

// Runs `program` with the arguments, each passed as one word; its standard input is the
// file `input` when one is named.
HostRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");

// Runs the build tree's host with the arguments (and standard input from `input`).
HostRun run_host(const std::vector<std::string>& args, const std::string& input = "");

// The whole contents of a file (empty when it cannot be read).
std::string slurp(const std::string& path);

}  // namespace dravik_test
