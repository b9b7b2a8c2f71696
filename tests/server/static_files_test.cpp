// The browser build's page as the server hands it out: which file, in which encoding, with
// which caching, and that no request name reaches anything but the files read at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "ls/server/static_files.hpp"

namespace {

namespace fs = std::filesystem;
using ls::server::GetReply;
using ls::server::GetRequest;
using ls::server::StaticFiles;

class PageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ls-static-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    write("index.html", "<!doctype html>page");
    write("index.html.gz", "GZ-index");
    write("longshot.0123456789ab.wasm", "wasm-bytes");
    write("longshot.0123456789ab.wasm.gz", "GZ-wasm");
    write("longshot.0123456789ab.wasm.br", "BR-wasm");
    write("icon.png", "png");
    fs::create_directories(dir_ / "sub");
    write("sub/secret.txt", "not served");
    std::string error;
    files_ = StaticFiles::load(dir_.string(), &error);
    ASSERT_TRUE(files_) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  GetReply get(std::string path, std::map<std::string, std::string> headers = {}) {
    GetRequest r;
    r.path = path_ = std::move(path);
    headers_ = std::move(headers);
    r.header = [this](std::string_view name) -> std::string_view {
      auto it = headers_.find(std::string(name));
      return it == headers_.end() ? std::string_view{} : std::string_view(it->second);
    };
    return files_->serve(r);
  }
  static std::string field(const GetReply& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return {};
  }
  static std::string body(const GetReply& r) { return r.reply.shared ? *r.reply.shared : r.reply.body; }

  fs::path dir_;
  std::shared_ptr<const StaticFiles> files_;
  std::string path_;
  std::map<std::string, std::string> headers_;
};

TEST_F(PageFolder, ServesEachFileWithItsTypeAndTheBestEncodingTheClientTakes) {
  struct Case {
    const char* path;
    const char* acceptEncoding;
    const char* body;
    const char* encoding;
    const char* type;
  };
  const Case cases[] = {
      {"/play/", "", "<!doctype html>page", "", "text/html; charset=utf-8"},
      {"/play/index.html", "gzip", "GZ-index", "gzip", "text/html; charset=utf-8"},
      {"/play/longshot.0123456789ab.wasm", "gzip, deflate, br", "BR-wasm", "br", "application/wasm"},
      {"/play/longshot.0123456789ab.wasm", "br;q=0, gzip", "GZ-wasm", "gzip", "application/wasm"},
      {"/play/longshot.0123456789ab.wasm", "*", "BR-wasm", "br", "application/wasm"},
      {"/play/longshot.0123456789ab.wasm", "*, br;q=0.0, gzip;q=0", "wasm-bytes", "", "application/wasm"},
      {"/play/longshot.0123456789ab.wasm", "identity", "wasm-bytes", "", "application/wasm"},
      {"/play/icon.png", "gzip, br", "png", "", "image/png"},  // no packed form: as it is
  };
  for (const Case& c : cases) {
    const GetReply r = get(c.path, {{"Accept-Encoding", c.acceptEncoding}});
    SCOPED_TRACE(std::string(c.path) + " with " + c.acceptEncoding);
    EXPECT_EQ(r.reply.status, 200);
    EXPECT_EQ(body(r), c.body);
    EXPECT_EQ(field(r, "Content-Encoding"), c.encoding);
    EXPECT_EQ(r.reply.contentType, c.type);
    EXPECT_EQ(field(r, "Vary"), "Accept-Encoding");
  }
}

TEST_F(PageFolder, VersionedNamesAreImmutableAndTheRestIsRevalidated) {
  EXPECT_EQ(field(get("/play/longshot.0123456789ab.wasm"), "Cache-Control"),
            "public, max-age=31536000, immutable");
  const GetReply index = get("/play/");
  EXPECT_EQ(field(index, "Cache-Control"), "no-cache");
  const std::string etag = field(index, "ETag");
  ASSERT_FALSE(etag.empty());
  const GetReply again = get("/play/", {{"If-None-Match", etag}});
  EXPECT_EQ(again.reply.status, 304);
  EXPECT_TRUE(body(again).empty());
  // The packed form has a validator of its own: a cached plain copy is not taken for it.
  EXPECT_EQ(get("/play/", {{"If-None-Match", etag}, {"Accept-Encoding", "gzip"}}).reply.status, 200);
}

TEST_F(PageFolder, NoRequestNameReachesAnythingButThePagesFiles) {
  for (const char* path : {"/play/sub/secret.txt", "/play/../index.html", "/play/%2e%2e/etc/passwd",
                           "/play/index.html.gz", "/play/longshot.0123456789ab.wasm.br", "/play/missing.js",
                           "/play/index.html?x", "/playground", "/play/.", "/play/sub"}) {
    EXPECT_EQ(get(path).reply.status, 404) << path;
  }
  const GetReply bare = get("/play");
  EXPECT_EQ(bare.reply.status, 301);
  EXPECT_EQ(field(bare, "Location"), "play/");
}

TEST_F(PageFolder, AFolderWithoutAnIndexOrAMissingOneIsRefused) {
  std::string error;
  EXPECT_FALSE(StaticFiles::load((dir_ / "sub").string(), &error));
  EXPECT_NE(error.find("no index.html"), std::string::npos) << error;
  EXPECT_FALSE(StaticFiles::load((dir_ / "absent").string(), &error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(StaticFileNames, VersionedNamesCarryADigest) {
  EXPECT_TRUE(StaticFiles::versionedName("longshot.0123abcd.js"));
  EXPECT_TRUE(StaticFiles::versionedName("longshot.9862e055c9ea.data"));
  EXPECT_FALSE(StaticFiles::versionedName("index.html"));
  EXPECT_FALSE(StaticFiles::versionedName("longshot.0123abc.js"));   // too short
  EXPECT_FALSE(StaticFiles::versionedName("longshot.0123ABCD.js"));  // not our digests' case
  EXPECT_FALSE(StaticFiles::versionedName("longshot.release1.js"));  // not hexadecimal
  EXPECT_FALSE(StaticFiles::versionedName("0123456789ab"));
}

}  // namespace
