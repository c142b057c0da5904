// Process entry: everything happens in runCLI.
#include <csignal>
#include <string>
#include <vector>

#include "cmd/connector/cli.h"

int main(int argc, char** argv) {
  // A reader that goes away (`status | head -c1`, an agent or a browser that closed our output)
  // must make the write fail, so the command ends with exit status 1 like any other failure
  // instead of being killed by the signal. Children get the default action back before exec.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return vdx::cli::mainExitCode(args);
}
