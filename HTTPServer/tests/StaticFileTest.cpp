/*
 * Checks which file under a root folder a request path leads to, and which paths are refused. Each
 * test builds a request and asks the processor twice, as a chain of processors would: CanHandle
 * says whether it takes the path, and Handle gives the answer. The fixture's files have different
 * bodies, so the body alone shows which copy was served. The tests at the end build their own
 * root, because there the root itself is missing or moves.
 */
#include "HTTPServer/StaticFileProcessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "HTTP/tests/BodyText.h"
#include "HTTPServer/tests/SiteFiles.h"
#include "platform/debug/tests/ScopedTestRoot.h"

namespace {

namespace fs = std::filesystem;

using httpserver_testing::WriteFile;

// Only the method and the path are set, both exactly as given: no header, no decoding, no change
// of case.
HTTP::Request Get(std::string path, std::string method = "GET") {
  HTTP::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  return request;
}

// A root folder "www" beside a sibling "www-private" and files outside both,
// with symbolic links from inside the root to the outside.
class StaticFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path top = testRoot.Path();
    WriteFile(www / "app.js", "plain script");
    // Not real gzip data: the processor is expected to pass the bytes on as they are, named by
    // their suffix.
    WriteFile(www / "app.js.gz", "packed script");
    WriteFile(www / "only.js.gz", "packed only");
    WriteFile(www / "quvo_avb_list.html", "<html>start</html>");
    WriteFile(www / "pages" / "device.css", "body{}");
    WriteFile(top / "notes.txt", "outside");
    WriteFile(top / "www-private" / "secret.txt", "sibling secret");
    WriteFile(top / "secret.js.gz", "outside packed");
    WriteFile(www / "secret.js", "inside plain");
    fs::create_symlink(top / "notes.txt", www / "linked-out.txt");
    fs::create_symlink(top / "www-private", www / "linked-folder");
    // Here the plain file is inside the root, but its packed copy is a link that leads out of it.
    fs::create_symlink(top / "secret.js.gz", www / "secret.js.gz");
    fs::create_symlink(www / "app.js", www / "linked-in.js");
  }

  struct Answer {
    int status;
    HTTP::HeaderMap headers;
    std::string body;
  };
  // Handle is called without asking CanHandle first, so a refusal seen here is Handle's own.
  Answer Serve(const HTTP::Request& request) {
    HTTP::Response response = processor.Handle(request)->Finish();
    return {response.status, response.headers, HTTP::testing::BodyText(response)};
  }

  platform::ScopedTestRoot testRoot;
  // The order of these members matters: the path is made from the test root and the processor from
  // the path. The processor therefore exists before SetUp fills the folder.
  const fs::path www = testRoot.Path() / "www";
  StaticFileProcessor processor{www.string()};
};

// The request has no Accept-Encoding header, and the packed copy is still chosen. Its type comes
// from ".js", not from ".gz".
TEST_F(StaticFileTest, ThePackedCopyIsPreferredAndTypedByThePlainName) {
  ASSERT_TRUE(processor.CanHandle(Get("/app.js")));
  const Answer answer = Serve(Get("/app.js"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "packed script");
  EXPECT_EQ(answer.headers.at("Content-Encoding"), "gzip");
  EXPECT_EQ(answer.headers.at("Content-Type"), "application/x-javascript");
  EXPECT_EQ(answer.headers.count("Cache-Control"), 0u);
}

TEST_F(StaticFileTest, APackedCopyAloneIsServed) {
  ASSERT_TRUE(processor.CanHandle(Get("/only.js")));
  const Answer answer = Serve(Get("/only.js"));
  EXPECT_EQ(answer.body, "packed only");
  EXPECT_EQ(answer.headers.at("Content-Encoding"), "gzip");
}

TEST_F(StaticFileTest, APackedCopyBesideAFolderOfItsNameIsServed) {
  // Writing part.js makes "bundle" a folder, so the plain name exists but is no file that could be
  // served.
  WriteFile(www / "bundle" / "part.js", "part");
  WriteFile(www / "bundle.gz", "packed bundle");
  ASSERT_TRUE(processor.CanHandle(Get("/bundle")));
  const Answer answer = Serve(Get("/bundle"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "packed bundle");
  EXPECT_EQ(answer.headers.at("Content-Encoding"), "gzip");
}

TEST_F(StaticFileTest, APlainFileIsServedWithoutEncoding) {
  ASSERT_TRUE(processor.CanHandle(Get("/pages/device.css")));
  const Answer answer = Serve(Get("/pages/device.css"));
  EXPECT_EQ(answer.body, "body{}");
  EXPECT_EQ(answer.headers.at("Content-Type"), "text/css");
  EXPECT_EQ(answer.headers.count("Content-Encoding"), 0u);
}

TEST_F(StaticFileTest, ALinkThatStaysInsideTheRootIsServed) {
  ASSERT_TRUE(processor.CanHandle(Get("/linked-in.js")));
  // The packed copy is looked up by the requested name: there is no linked-in.js.gz, so the plain
  // script is served although app.js.gz lies beside the link's target.
  EXPECT_EQ(Serve(Get("/linked-in.js")).body, "plain script");
}

// The packed copy that leads outside is passed over and the plain one is served, rather than the
// request failing.
TEST_F(StaticFileTest, APackedCopyOutsideTheRootIsNeverOpened) {
  ASSERT_TRUE(processor.CanHandle(Get("/secret.js")));
  const Answer answer = Serve(Get("/secret.js"));
  EXPECT_EQ(answer.body, "inside plain");
  EXPECT_EQ(answer.headers.count("Content-Encoding"), 0u);
}

// Adds only the parameter interface, because TestWithParam would bring in a second ::testing::Test
// base.
class StaticFileRefusalTest : public StaticFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(StaticFileRefusalTest, IsNotTakenAndNotServed) {
  EXPECT_FALSE(processor.CanHandle(Get(GetParam())));
  EXPECT_EQ(Serve(Get(GetParam())).status, 404);
}

// "www-private" begins with "www", so comparing paths as bare text prefixes would let the sibling
// through. For "/../secret.js" only the packed file exists outside the root, which puts the ".gz"
// lookup to the test as well.
INSTANTIATE_TEST_SUITE_P(Traversal, StaticFileRefusalTest,
                         ::testing::Values("/../notes.txt", "/pages/../../notes.txt", "/../www-private/secret.txt",
                                           "/..%2fnotes.txt", "/%2e%2e/notes.txt", "/linked-out.txt",
                                           "/linked-folder/secret.txt", "/missing.html", "/../secret.js"));

TEST_F(StaticFileTest, APathWithANulIsRefused) {
  // The length covers 7 characters, the NUL and 16 more, 24 in all. Without it the string would
  // end at the NUL and be the valid path "/app.js".
  EXPECT_FALSE(processor.CanHandle(Get(std::string("/app.js\0/../../notes.txt", 24))));
}

TEST_F(StaticFileTest, AFolderOrAPipeInsideTheRootIsTakenAndAnswered404WithoutWaiting) {
  // Opening a pipe to read normally waits for a writer, and none comes here, so a plain open would
  // hang the test.
  ASSERT_EQ(::mkfifo((www / "pipe").c_str(), 0600), 0);
  for (const char* path : {"/pages", "/pipe"}) {
    ASSERT_TRUE(processor.CanHandle(Get(path))) << path;
    EXPECT_EQ(Serve(Get(path)).status, 404) << path;
  }
}

TEST_F(StaticFileTest, OtherMethodsAre405) {
  // Method names are case-sensitive, so "get" is refused like the others, although the file
  // exists.
  for (const char* method : {"HEAD", "POST", "get"}) {
    const Answer answer = Serve(Get("/app.js", method));
    EXPECT_EQ(answer.status, 405) << method;
    EXPECT_EQ(answer.body, "Method Not Allowed") << method;
  }
}

TEST_F(StaticFileTest, AFileThatVanishedAfterTheChainTookItIs404) {
  ASSERT_TRUE(processor.CanHandle(Get("/pages/device.css")));
  // Handle must look at the file again instead of relying on what CanHandle found.
  fs::remove(www / "pages" / "device.css");
  EXPECT_EQ(Serve(Get("/pages/device.css")).status, 404);
}

TEST(StaticFileRootTest, AMissingRootServesNothingUntilItIsInstalled) {
  platform::ScopedTestRoot testRoot;
  StaticFileProcessor processor((testRoot.Path() / "absent").string());
  EXPECT_FALSE(processor.CanHandle(Get("/")));
  // The root appears only after the processor was built and has already refused a path, so neither
  // may fix the root as missing for good.
  WriteFile(testRoot.Path() / "absent" / "late.html", "late");
  EXPECT_TRUE(processor.CanHandle(Get("/late.html")));
}

TEST(StaticFileRootTest, ARootLinkThatMovesIsFollowedAndTraversalStillRefused) {
  platform::ScopedTestRoot testRoot;
  const fs::path top = testRoot.Path();
  WriteFile(top / "first" / "page.html", "first");
  WriteFile(top / "second" / "page.html", "second");
  WriteFile(top / "second" / "other.html", "other");
  fs::create_directory_symlink(top / "first", top / "www");
  StaticFileProcessor processor((top / "www").string());
  ASSERT_TRUE(processor.CanHandle(Get("/page.html")));
  fs::remove(top / "www");
  fs::create_directory_symlink(top / "second", top / "www");
  // The order matters: page.html is in both folders, so its lookup need not fail after the move.
  // other.html is only in the second, so finding it proves that the new root is in use before
  // page.html is read.
  EXPECT_TRUE(processor.CanHandle(Get("/other.html"))) << "a failed lookup resolves the root again";
  HTTP::Response response = processor.Handle(Get("/page.html"))->Finish();
  EXPECT_EQ(HTTP::testing::BodyText(response), "second");
  // The first folder still exists beside the second, so this path names a real file that is now
  // outside the root.
  EXPECT_FALSE(processor.CanHandle(Get("/../first/page.html")));
}

}  // namespace
