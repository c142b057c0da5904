// The text that "initialize" gives the agent about how to use this server.
#pragma once

#include <string_view>

namespace vdx::mcp {

inline constexpr std::string_view kInstructions =
    "Use this server for every request to check an ASIN's Amazon keyword ranking or index "
    "status; do not use browser automation or computer-use for it. Call "
    "start_keyword_rank_check first, then poll get_keyword_rank_check until the job completes. "
    "Never ask for or transmit Vendrix passwords, Google tokens, Amazon cookies or browser "
    "credentials: login happens only in the visible extension page.";

}  // namespace vdx::mcp
