// The command line: dispatch on the first argument, help and version, the error document.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace vdx::cli {

// What every command except the native-host origin form receives.
struct CommandContext {
  std::vector<std::string> args;  // all arguments after the program name
  std::string executable;         // executablePath()
  std::string home;               // the user's home directory
};

// Runs one command. Errors come back as values; mainExitCode prints them.
Status runCLI(const std::vector<std::string>& args);

// runCLI, then the one-line error document on standard output and 1 on failure, else 0.
int mainExitCode(const std::vector<std::string>& args);

std::string helpText();

// The agents named in `args` (after the command word), in order, without repeats; all
// supported agents when none is named.
std::vector<std::string> selectAgents(const std::vector<std::string>& args);

// Launcher path for install-native-host: the argument after the first "--launcher" that has
// one; empty text when there is none.
std::string launcherArgument(const std::vector<std::string>& args);

}  // namespace vdx::cli
