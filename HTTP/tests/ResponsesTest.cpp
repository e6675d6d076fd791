/*
 * Checks the ready-made answers: status phrases, error bodies, files with their media types, and
 * the CORS wrapper around another processor. The plain functions are run over tables of cases. The
 * file tests write real files into a directory that lives for one test. The CORS tests wrap a
 * FixedProcessor, which notes the methods and fields that reach it, so they can tell what the
 * wrapper answered itself from what it passed on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "HTTP/CORSProcessor.h"
#include "HTTP/ErrorResponse.h"
#include "HTTP/FileResponse.h"
#include "HTTP/tests/BodyText.h"

namespace {

using HTTP::HeaderMap;
using HTTP::testing::BodyText;
using HTTP::testing::TextResponse;

TEST(StatusText, GivesThePhraseOrUnknownError) {
  // A status without an entry of its own gets the fallback phrase, even a registered one such as
  // 402, and so do zero and negative numbers.
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},          {204, "No Content"},   {304, "Not Modified"},        {401, "Authentication Required"},
      {404, "Not Found"},   {500, "Server Error"}, {503, "Service Unavailable"}, {402, "Unknown Error"},
      {0, "Unknown Error"}, {-1, "Unknown Error"},
  };
  for (const auto& [status, phrase] : cases) {
    EXPECT_EQ(HTTP::StatusText(status), phrase) << status;
  }
}

TEST(FormatErrorBody, FillsTheFirstPlaceholderOnly) {
  struct Case {
    int status;
    std::string message, bodyTemplate, body;
  };
  // An empty message falls back to the status phrase, and an empty template yields the message
  // alone. A template without the placeholder is returned as it stands, so the message is then
  // lost.
  const Case cases[] = {
      {404, "", "", "Not Found"},
      {500, "disk gone", "", "disk gone"},
      {500, "m", "<{{error}}>", "<m>"},
      {500, "m", "{{error}} and {{error}}", "m and {{error}}"},
      {500, "m", "no placeholder", "no placeholder"},
      {402, "", "{{error}}", "Unknown Error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTTP::FormatErrorBody(c.status, c.message, c.bodyTemplate), c.body);
  }
}

TEST(MakeErrorResponse, IsAlwaysPlainTextWithTheMessageOrPhrase) {
  struct Case {
    int status;
    HeaderMap requestHeaders;
    std::string message, body;
  };
  // The Accept header has no influence: whether it asks for JSON, lists ranges or holds bytes that
  // are no text at all, the answer stays text/plain.
  const Case cases[] = {
      {404, {}, "", "Not Found"},
      {500, {}, "device unreachable", "device unreachable"},
      {402, {}, "", "Unknown Error"},
      {404, {{"Accept", "application/json"}}, "", "Not Found"},
      {404, {{"Accept", "text/*;q=0.5, */*"}}, "", "Not Found"},
      {404, {{"accept", "not a media range"}}, "", "Not Found"},
      {404, {{"Accept", "\xFF\xFE/\x80"}}, "", "Not Found"},
  };
  for (const Case& c : cases) {
    auto response = HTTP::MakeErrorResponse(c.status, c.requestHeaders, c.message);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.headers, (HeaderMap{{"Content-Type", "text/plain"}}));
    EXPECT_FALSE(response.onSent);
    EXPECT_EQ(BodyText(response), c.body);
  }
}

TEST(MimeTypeForExtension, LooksAtTheTextAfterTheLastDot) {
  // Case is ignored and only the last dot counts, so "app.min.js" is looked up as "js". In
  // "dir.html/file" the text after the dot is "html/file", which matches nothing and gets the
  // general type.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html"},
      {"INDEX.HTML", "text/html"},
      {"app.min.js", "application/x-javascript"},
      {"style.css", "text/css"},
      {"logo.png", "image/png"},
      {"logo.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"list.json", "application/json"},
      {"offline.appcache", "text/cache-manifest"},
      {".json", "application/json"},
      {"file.", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"dir.html/file", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"a.htm", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    EXPECT_EQ(HTTP::MimeTypeForExtension(path), type) << path;
  }
}

class FileResponseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directory.
    directory_ =
        std::filesystem::temp_directory_path() / ("http-file-response-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string Write(const std::string& name, const std::string& content) {
    const auto path = directory_ / name;
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is handed out. Binary mode keeps the bytes unchanged.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path directory_;
};

TEST_F(FileResponseTest, StreamsTheFileWithItsTypeAndCacheHeader) {
  // The length is given because the text holds a zero byte: 6 + 1 + 4 = 11. A body treated as a C
  // string would end after "binary".
  const std::string content("binary\0data", 11);
  const std::string path = Write("page.HTML", content);
  for (bool cacheable : {false, true}) {
    // With no stream passed in, the function opens the path itself.
    auto response = HTTP::MakeFileResponse(path, {}, cacheable, 200, nullptr);
    EXPECT_EQ(response.status, 200);
    HeaderMap expected{{"Content-Type", "text/html"}};
    if (cacheable) {
      expected.emplace("Cache-Control", "max-age=3600");
    }
    EXPECT_EQ(response.headers, expected);
    EXPECT_EQ(BodyText(response), content);
  }
}

TEST_F(FileResponseTest, AFileThatCannotBeOpenedIsTheNegotiatedNotFound) {
  // A directory with a page's name must count as a file that cannot be opened, not as an empty
  // page.
  std::filesystem::create_directories(directory_ / "folder.html");
  for (const char* name : {"absent.css", "folder.html"}) {
    auto response =
        HTTP::MakeFileResponse((directory_ / name).string(), {{"Accept", "text/plain"}}, true, 200, nullptr);
    EXPECT_EQ(response.status, 404) << name;
    // Neither the type of the name nor the cache header appears, although the call asked for a
    // cacheable answer.
    EXPECT_EQ(response.headers, (HeaderMap{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(BodyText(response), "Not Found");
  }
}

TEST_F(FileResponseTest, UsesTheCallersStreamAndStatus) {
  auto response =
      HTTP::MakeFileResponse("data.json", {}, false, 203, std::make_unique<std::istringstream>("{\"a\":1}"));
  EXPECT_EQ(response.status, 203);
  EXPECT_EQ(response.headers, (HeaderMap{{"Content-Type", "application/json"}}));
  EXPECT_EQ(BodyText(response), "{\"a\":1}");
}

// A processor that takes one path and answers with the headers it was built with.
class FixedProcessor : public HTTP::Processor {
 public:
  explicit FixedProcessor(HeaderMap headers) : headers_(std::move(headers)) {}
  bool CanHandle(const HTTP::Request& request) override { return request.path == "/devices"; }
  // Defined further down, as it creates a RecordingHandler, which in turn needs this class.
  std::unique_ptr<HTTP::RequestBodyHandler> Handle(HTTP::Request request) override;

  std::vector<std::string> handledMethods;
  std::vector<std::pair<std::string, std::string>> fields;

 private:
  HeaderMap headers_;
};

class RecordingHandler : public HTTP::RequestBodyHandler {
 public:
  RecordingHandler(FixedProcessor& owner, HeaderMap headers) : owner_(owner), headers_(std::move(headers)) {}
  void HandleField(std::string name, std::string value) override { owner_.fields.emplace_back(name, value); }
  HTTP::Response Finish() override { return TextResponse(200, headers_, "inner"); }

 private:
  // The handler writes into its processor, so the processor must outlive it. In the tests the
  // CORSProcessor that owns the processor is declared before the handler and is therefore
  // destroyed after it.
  FixedProcessor& owner_;
  HeaderMap headers_;
};

std::unique_ptr<HTTP::RequestBodyHandler> FixedProcessor::Handle(HTTP::Request request) {
  handledMethods.push_back(request.method);
  return std::make_unique<RecordingHandler>(*this, headers_);
}

HTTP::Request MakeRequest(std::string method, std::string path) {
  return HTTP::Request{std::move(method), std::move(path), {}, {}};
}

TEST(CORSProcessor, AnswersThePreflightItself) {
  auto inner = std::make_unique<FixedProcessor>(HeaderMap{});
  // Taken before the move. The object itself stays where it is when its unique_ptr changes hands,
  // so the reference stays valid while cors lives.
  FixedProcessor& seen = *inner;
  HTTP::CORSProcessor cors(std::move(inner));
  ASSERT_TRUE(cors.CanHandle(MakeRequest("OPTIONS", "/devices")));
  // Even for a preflight, the wrapped processor decides whether the path is its own.
  EXPECT_FALSE(cors.CanHandle(MakeRequest("OPTIONS", "/elsewhere")));

  auto handler = cors.Handle(MakeRequest("OPTIONS", "/devices"));
  handler->HandleField("ignored", "field");
  auto response = handler->Finish();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, (HeaderMap{{"Access-Control-Allow-Methods", "GET"},
                                         {"Access-Control-Allow-Headers", "If-None-Match"},
                                         {"Access-Control-Allow-Origin", "*"},
                                         {"Access-Control-Max-Age", "3600"}}));
  EXPECT_EQ(BodyText(response), "");
  EXPECT_FALSE(response.onSent);
  // Neither the request nor the field went through to the wrapped processor.
  EXPECT_TRUE(seen.handledMethods.empty());
  EXPECT_TRUE(seen.fields.empty());
}

TEST(CORSProcessor, ExposesTheWrappedAnswersHeaders) {
  struct Case {
    std::string method;
    HeaderMap innerHeaders;
    std::string allowOrigin, exposed;
  };
  // The exposed names are the wrapped answer's own, joined by commas in the map's order, which
  // ignores case: "X-a" comes before "x-b". The lower-case "options" is no preflight and is passed
  // on. An origin the wrapped answer already names is kept instead of "*".
  const Case cases[] = {
      {"GET", {{"ETag", "7"}, {"Content-Type", "application/json"}}, "*", "Content-Type,ETag"},
      {"POST", {}, "*", ""},
      {"options", {{"x-b", "1"}, {"X-a", "2"}}, "*", "X-a,x-b"},
      {"GET", {{"access-control-allow-origin", "http://pages"}}, "http://pages", "access-control-allow-origin"},
  };
  for (const Case& c : cases) {
    auto inner = std::make_unique<FixedProcessor>(c.innerHeaders);
    FixedProcessor& seen = *inner;
    HTTP::CORSProcessor cors(std::move(inner));
    auto handler = cors.Handle(MakeRequest(c.method, "/devices"));
    handler->HandleField("n", "v");
    auto response = handler->Finish();
    EXPECT_EQ(seen.handledMethods, std::vector<std::string>{c.method});
    EXPECT_EQ(seen.fields.size(), 1u);
    EXPECT_EQ(BodyText(response), "inner");
    EXPECT_EQ(response.headers.at("Access-Control-Allow-Origin"), c.allowOrigin);
    EXPECT_EQ(response.headers.at("Access-Control-Expose-Headers"), c.exposed);
    // The wrapper adds two headers, or one if the wrapped answer brought its own origin. The count
    // ignores case, so the last case expects 1 + 1 = 2.
    EXPECT_EQ(response.headers.size(),
              c.innerHeaders.size() + (c.innerHeaders.count("Access-Control-Allow-Origin") ? 1 : 2));
  }
}

}  // namespace
