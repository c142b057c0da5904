// Stand-in `serve` children for the doctor: small shell scripts in a temporary directory.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "support/connector_process.h"

namespace vdx::test {

// Replies a healthy server gives to the doctor's requests 1 and 2.
inline constexpr const char* kInitializeReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","serverInfo":{"name":"velmora","version":"0.5.3"}}})";
inline constexpr const char* kToolsReply =
    R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"start_keyword_rank_check"},{"name":"get_keyword_rank_check"},{"name":"cancel_keyword_rank_check"}]}})";

// A script in its own temporary directory that writes its process id to "pid" beside it
// before running `body` (POSIX sh).
class FakeServer {
 public:
  explicit FakeServer(const std::string& body) : path_(dir_.file("fake-serve")) {
    {
      std::ofstream out(path_);
      out << "#!/bin/sh\necho $$ > '" << dir_.file("pid") << "'\n" << body << "\n";
    }
    ::chmod(path_.c_str(), 0755);
  }
  const std::string& path() const { return path_; }

  // The script's process id as it wrote it, or -1.
  pid_t pid() const {
    std::ifstream in(dir_.file("pid"));
    pid_t pid = -1;
    in >> pid;
    return pid;
  }
  // True when the process the script ran as no longer exists (killed and reaped).
  bool gone() const {
    pid_t p = pid();
    return p > 0 && ::kill(p, 0) != 0 && errno == ESRCH;
  }

 private:
  TempDir dir_;
  std::string path_;
};

}  // namespace vdx::test
