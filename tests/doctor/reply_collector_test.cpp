// Line splitting, the line limit and reply selection of the doctor's reader.
#include "doctor/reply_collector.h"

#include <gtest/gtest.h>

namespace vdx::doctor {
namespace {

// The limit counts the line feed. The padding is 15 bytes, and the x run is sized so the line is
// kMaxChildLineBytes minus 1 bytes; with its line feed it reaches the limit exactly.
TEST(ReplyCollector, LineOfExactlyTheLimitWithItsLineFeedIsAccepted) {
  replyCollector collector;
  std::string padding = R"({"id":1,"pad":")";
  std::string line =
      padding + std::string(kMaxChildLineBytes - 1 - padding.size() - 2, 'x') + "\"}";
  ASSERT_EQ(line.size() + 1, kMaxChildLineBytes);
  // Arrives in two pieces, the second holding the line feed.
  ASSERT_TRUE(collector.feed(line.substr(0, 1000)));
  ASSERT_TRUE(collector.feed(line.substr(1000) + "\n"));
  EXPECT_EQ(collector.values().count(1), 1u);
}

TEST(ReplyCollector, LineOneByteOverTheLimitIsAnError) {
  replyCollector collector;
  // kMaxChildLineBytes bytes before the line feed make kMaxChildLineBytes + 1 bytes in all, one
  // over the limit.
  auto fed = collector.feed(std::string(kMaxChildLineBytes, 'x') + "\n");
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error().message, kChildLineTooLongMessage);
}

TEST(ReplyCollector, UnfinishedLineThatFillsTheLimitIsAnError) {
  replyCollector collector;
  // An unfinished line of kMaxChildLineBytes minus 1 bytes still passes. The next byte fills the
  // limit with no line feed yet, and that alone is an error.
  ASSERT_TRUE(collector.feed(std::string(kMaxChildLineBytes - 1, 'x')));
  EXPECT_FALSE(collector.feed("x"));
}

TEST(ReplyCollector, TakesOnlyObjectsWithIdOneOrTwo) {
  replyCollector collector;
  // A string id, true, null, 1.5, 0 and an array are all skipped, and a CRLF ending is accepted.
  // Only reply 1 is stored, so the collector is not yet complete.
  ASSERT_TRUE(
      collector.feed("{\"id\":\"1\"}\n{\"id\":true}\n{\"id\":null}\n{\"id\":1.5}\n{\"id\":0}\n[1]\n"
                     "{\"id\":1}\r\n"));
  EXPECT_FALSE(collector.complete());
  ASSERT_TRUE(collector.feed("{\"id\":2.0,\"result\":{}}"));
  EXPECT_FALSE(collector.complete());
  // finish() takes the final line that had no line feed. id 2.0 counts as 2 and completes the
  // pair.
  collector.finish();
  EXPECT_TRUE(collector.complete());
  EXPECT_EQ(collector.values().at(2), (Json{{"id", 2.0}, {"result", Json::object()}}));
}

}  // namespace
}  // namespace vdx::doctor
