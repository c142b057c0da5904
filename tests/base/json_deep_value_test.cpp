// The deepest value the reader accepts must survive reading, copying, comparing and writing on
// a thread with a small stack: every one of them recurses once per level.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "base/json.h"

namespace vdx {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// 512 KiB is what secondary threads get on macOS (request tasks, bridge connections). The
// sanitizers spend several times more stack per level; there the thread gets 8 MiB, which a
// far deeper bound would still overflow.
constexpr size_t kThreadStack = kSanitized ? (size_t{8} << 20) : (size_t{512} << 10);

struct deepWork {
  std::string text;
  bool parsed = false;
  bool sameAfterCopy = false;
  std::string written;
};

void* handleDeepValue(void* arg) {
  auto* work = static_cast<deepWork*>(arg);
  auto value = parseJSON(work->text);
  work->parsed = value.has_value();
  if (value) {
    Json copy = *value;
    work->sameAfterCopy = copy == *value;
    work->written = jsonString(copy);
  }
  return nullptr;
}

TEST(JsonDeepValue, DeepestAcceptedValueFitsASmallThreadStack) {
  // The fuzzed crash: a feature schema of some 3,400 nested arrays overflowed the stack.
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    SCOPED_TRACE(std::string(1, open));
    deepWork work;
    for (int i = 0; i < kMaxJSONDepth; ++i) work.text += open == '[' ? "[" : "{\"a\":";
    work.text += "1";
    work.text += std::string(kMaxJSONDepth, close);

    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, kThreadStack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, handleDeepValue, &work), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);

    EXPECT_TRUE(work.parsed);
    EXPECT_TRUE(work.sameAfterCopy);
    EXPECT_EQ(work.written, work.text);
  }
}

TEST(JsonDeepValue, OneLevelMoreIsRefused) {
  std::string text = std::string(kMaxJSONDepth + 1, '[') + std::string(kMaxJSONDepth + 1, ']');
  EXPECT_FALSE(parseJSON(text).has_value());
}

}  // namespace
}  // namespace vdx
