// Process entry: everything happens in runCLI.
#include <string>
#include <vector>

#include "cmd/connector/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vdx::cli::mainExitCode(args);
}
