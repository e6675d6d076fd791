/*
 * Checks which processor a ProcessorChain picks and how adding, removing and path rewriting change
 * that choice. The tests fill a chain with small processors and compare the pointer that
 * FindProcessor returns, so object identity counts, not the answer a processor would give.
 * FindProcessor may change the request's path, so it gets a named Request that can be looked at
 * afterwards.
 */
#include "HTTP/ProcessorChain.h"

#include <gtest/gtest.h>

#include "HTTP/tests/LambdaProcessor.h"

namespace HTTP {
namespace {

using testing::FixedAnswer;
using testing::LambdaProcessor;

// Accepts every request and counts how often it was asked.
std::shared_ptr<LambdaProcessor> Counting(int& asked) {
  // The comma operator counts first and then yields true. The counter is held by reference, so it
  // must outlive the processor.
  return std::make_shared<LambdaProcessor>([&asked](const Request&) { return ++asked, true; },
                                           [](Request) { return nullptr; });
}

Request Get(std::string path) {
  Request request;
  request.method = "GET";
  request.path = std::move(path);
  return request;
}

TEST(ProcessorChain, TheFirstProcessorThatAcceptsTakesTheRequest) {
  ProcessorChain chain;
  auto a = FixedAnswer("/a", 200, "a");
  auto any = std::make_shared<LambdaProcessor>([](const Request&) { return true; }, [](Request) { return nullptr; });
  auto alsoA = FixedAnswer("/a", 200, "a2");
  chain.Add(a);
  chain.Add(any);
  chain.Add(alsoA);
  Request request = Get("/a");
  EXPECT_EQ(chain.FindProcessor(request), a);
  request = Get("/b");
  EXPECT_EQ(chain.FindProcessor(request), any);
}

TEST(ProcessorChain, AddingTheSameObjectTwiceKeepsOneEntry) {
  ProcessorChain chain;
  int askedFirst = 0;
  int askedSecond = 0;
  auto first = Counting(askedFirst);
  auto second = Counting(askedSecond);
  chain.Add(first);
  chain.Add(first);
  chain.Add(second);  // same class, another object: a second entry
  // One Remove has to take first out completely. Had the second Add made another entry, first
  // would still be asked and askedFirst would be 1.
  chain.Remove(first);
  Request request = Get("/");
  EXPECT_EQ(chain.FindProcessor(request), second);
  EXPECT_EQ(askedFirst, 0);
}

TEST(ProcessorChain, RemovingKeepsTheOrderOfTheOthersAndIgnoresStrangers) {
  ProcessorChain chain;
  auto a = FixedAnswer("/x", 200, "a");
  auto b = FixedAnswer("/x", 200, "b");
  auto c = FixedAnswer("/x", 200, "c");
  chain.Add(a);
  chain.Add(b);
  chain.Add(c);
  // This object has the same path and answer as a but is another pointer, so nothing leaves the
  // chain.
  chain.Remove(FixedAnswer("/x", 200, "stranger"));
  chain.Remove(a);
  Request request = Get("/x");
  EXPECT_EQ(chain.FindProcessor(request), b);
  chain.Remove(b);
  EXPECT_EQ(chain.FindProcessor(request), c);
  chain.Remove(c);
  EXPECT_EQ(chain.FindProcessor(request), nullptr);
}

TEST(ProcessorChain, TheRewriteRunsForEveryRequestAndItsPathStays) {
  ProcessorChain chain;
  int rewrites = 0;
  chain.SetPathRewrite([&](std::string path) {
    ++rewrites;
    return path == "/" ? std::string("/index.html") : path;
  });
  auto index = FixedAnswer("/index.html", 200, "index");
  chain.Add(index);
  Request request = Get("/");
  EXPECT_EQ(chain.FindProcessor(request), index);
  EXPECT_EQ(request.path, "/index.html");
  Request unknown = Get("/nothing");
  EXPECT_EQ(chain.FindProcessor(unknown), nullptr);
  // Both lookups ran the rewrite: "/" became "/index.html", while "/nothing" came back unchanged
  // and still counted.
  EXPECT_EQ(rewrites, 2);

  // An empty function switches the rewrite off, so "/" stays as it is and index declines it.
  chain.SetPathRewrite({});
  Request plain = Get("/");
  EXPECT_EQ(chain.FindProcessor(plain), nullptr);
  EXPECT_EQ(plain.path, "/");
}

TEST(ProcessorChain, AFoundProcessorOutlivesItsRemoval) {
  ProcessorChain chain;
  auto processor = FixedAnswer("/x", 200, "x");
  std::weak_ptr<Processor> watch = processor;
  chain.Add(processor);
  Request request = Get("/x");
  auto found = chain.FindProcessor(request);
  chain.Remove(processor);
  // From here on found holds the last strong reference, which is why the object dies with
  // found.reset() below.
  processor.reset();
  EXPECT_FALSE(watch.expired());
  found.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace HTTP
