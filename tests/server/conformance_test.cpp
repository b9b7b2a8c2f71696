// HTTP/1.1 as the front speaks it, over raw sockets: requests whose framing two readers could
// read differently are refused and their connection closed before any byte after them runs
// as a request; Host, versions, methods, targets and expectations; replies that close when
// asked and stay open otherwise, each with a Date. Then the head reader on its own.
#include <gtest/gtest.h>

#include <thread>

#include "front_fixture.hpp"
#include "http_head.hpp"

namespace ls::server {
namespace {

using namespace std::chrono_literals;
using test::kPatience;

/// "Sun, 06 Nov 1994 08:49:37 GMT": the shape of an IMF-fixdate.
bool isImfDate(const std::string& v) {
  const std::string shape = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  if (v.size() != shape.size()) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    const char want = shape[i];
    const char c = v[i];
    const bool ok = want == '0'   ? (c >= '0' && c <= '9')
                    : want == 'A' ? (c >= 'A' && c <= 'Z')
                    : want == 'a' ? (c >= 'a' && c <= 'z')
                                  : c == want;
    if (!ok) return false;
  }
  return true;
}

/// Appended to requests whose connection must close: it must never be answered.
const std::string kProbe = "GET /health?smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

std::string get(const std::string& target, const std::string& fields = "Host: x\r\n",
                const std::string& version = "HTTP/1.1", const std::string& method = "GET") {
  return method + " " + target + " " + version + "\r\n" + fields + "\r\n";
}

std::string postTo(const std::string& fields, const std::string& body = "AAAAA",
                   const std::string& version = "HTTP/1.1") {
  return "POST /Server/WebService/main.asmx/GetDataRunner " + version + "\r\nHost: x\r\n" + fields + "\r\n" +
         body;
}

class Conformance : public test::FrontFixture {
 protected:
  void SetUp() override {
    HttpOptions o = quick();
    // Deadlines far beyond the patience of a check: a connection the server should have
    // closed shows as open, not as timed out.
    o.headerTimeoutMs = 60'000;
    o.idleTimeoutMs = 60'000;
    o.bodyGraceMs = 60'000;
    o.maxHeaderBytes = 32 * 1024;
    o.maxRequestBytes = 4u << 20;
    start(o);
  }
};

enum class After { Closes, StaysOpen };

struct Case {
  const char* name;
  std::string request;
  int status;
  After after;
  std::string field = {};  // "name: value" the reply must carry (name in lower case)
  bool head = false;       // a HEAD request: no body follows the reply's head
};

TEST_F(Conformance, RequestsAreAnsweredAsRfc9110And9112Say) {
  const std::string longTarget9k = "/health?" + std::string(9 * 1024, 'a');
  const std::string longTarget20k = "/health?" + std::string(20 * 1024, 'a');
  const std::vector<Case> cases = {
      // Framing: anything but one plain Content-Length, or chunked alone (411), is refused.
      {"Transfer-Encoding gzip beside Content-Length",
       postTo("Transfer-Encoding: gzip\r\nContent-Length: 5\r\n"), 400, After::Closes},
      {"identity beside Content-Length", postTo("Transfer-Encoding: identity\r\nContent-Length: 5\r\n"), 400,
       After::Closes},
      {"xchunked beside Content-Length", postTo("Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n"), 400,
       After::Closes},
      {"chunked, gzip beside Content-Length",
       postTo("Transfer-Encoding: chunked, gzip\r\nContent-Length: 5\r\n"), 400, After::Closes},
      {"chunked, chunked beside Content-Length",
       postTo("Transfer-Encoding: chunked, chunked\r\nContent-Length: 5\r\n"), 400, After::Closes},
      {"chunked beside Content-Length", postTo("Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), 400,
       After::Closes},
      {"gzip alone", postTo("Transfer-Encoding: gzip\r\n"), 400, After::Closes},
      {"chunked in two fields", postTo("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400,
       After::Closes},
      {"chunked alone", postTo("Transfer-Encoding: chunked\r\n", "5\r\nAAAAA\r\n0\r\n\r\n"), 411,
       After::Closes},
      {"Transfer-Encoding from HTTP/1.0", postTo("Transfer-Encoding: chunked\r\n", "0\r\n\r\n", "HTTP/1.0"),
       400, After::Closes},
      {"Content-Length as a list", postTo("Content-Length: 5, 5\r\n"), 400, After::Closes},
      {"Content-Length twice", postTo("Content-Length: 5\r\nContent-Length: 5\r\n"), 400, After::Closes},
      {"Content-Length signed", postTo("Content-Length: +5\r\n"), 400, After::Closes},
      {"Content-Length negative", postTo("Content-Length: -1\r\n"), 400, After::Closes},
      {"Content-Length in hex", postTo("Content-Length: 0x5\r\n"), 400, After::Closes},
      {"Content-Length empty", postTo("Content-Length:\r\n"), 400, After::Closes},
      {"obs-fold on Content-Length", postTo("Content-Length: 5\r\n 0\r\n"), 400, After::Closes},
      {"obs-fold on another field", get("/health", "Host: x\r\nX-A: 1\r\n\t2\r\n"), 400, After::Closes},
      {"whitespace before a colon", postTo("Content-Length : 5\r\n"), 400, After::Closes},
      {"whitespace before the first field", "GET /health HTTP/1.1\r\n Host: x\r\n\r\n", 400, After::Closes},
      {"bare LF", "GET /health HTTP/1.1\nHost: x\n\n", 400, After::Closes},
      {"bare CR in a field", get("/health", "Host: x\r\nX-A: a\rb\r\n"), 400, After::Closes},
      {"NUL in a field", get("/health", "Host: x\r\nX-A: a" + std::string(1, '\0') + "b\r\n"), 400,
       After::Closes},
      {"field without a colon", get("/health", "Host: x\r\nX-A\r\n"), 400, After::Closes},
      {"blank in a field name", get("/health", "Host: x\r\nX A: 1\r\n"), 400, After::Closes},

      // Host.
      {"no Host", get("/health", ""), 400, After::Closes},
      {"Host twice", get("/health", "Host: x\r\nHost: y\r\n"), 400, After::Closes},
      {"Host with a blank", get("/health", "Host: a b\r\n"), 400, After::Closes},
      {"Host with user info", get("/health", "Host: u@x\r\n"), 400, After::Closes},
      {"Host with an open bracket", get("/health", "Host: [::1\r\n"), 400, After::Closes},
      {"Host with a bad port", get("/health", "Host: x:80a\r\n"), 400, After::Closes},
      {"Host an IPv6 literal", get("/health", "Host: [::1]:8080\r\n"), 200, After::StaysOpen},
      {"Host a name and port", get("/health", "Host: game.example:8080\r\n"), 200, After::StaysOpen},
      {"Host empty", get("/health", "Host:\r\n"), 200, After::StaysOpen},
      {"no Host from HTTP/1.0", get("/health", "", "HTTP/1.0"), 200, After::Closes},

      // Connections and versions.
      {"Connection: close", get("/health", "Host: x\r\nConnection: close\r\n"), 200, After::Closes,
       "connection: close"},
      {"close among other options", get("/health", "Host: x\r\nConnection: keep-alive, Close\r\n"), 200,
       After::Closes, "connection: close"},
      {"HTTP/1.0", get("/health", "Host: x\r\n", "HTTP/1.0"), 200, After::Closes, "connection: close"},
      {"HTTP/1.0 asking for keep-alive", get("/health", "Host: x\r\nConnection: keep-alive\r\n", "HTTP/1.0"),
       200, After::StaysOpen, "connection: keep-alive"},
      {"HTTP/1.1 by default", get("/health"), 200, After::StaysOpen},
      {"a later HTTP/1.x as 1.1", get("/health", "Host: x\r\n", "HTTP/1.2"), 200, After::StaysOpen},
      {"HTTP/2.0", get("/health", "Host: x\r\n", "HTTP/2.0"), 505, After::Closes},
      {"a version in lower case", get("/health", "Host: x\r\n", "http/1.1"), 400, After::Closes},
      {"no version", "GET /health\r\nHost: x\r\n\r\n", 400, After::Closes},
      {"an empty line before the request", "\r\n" + get("/health"), 200, After::StaysOpen},

      // Methods.
      {"HEAD", get("/health", "Host: x\r\n", "HTTP/1.1", "HEAD"), 200, After::StaysOpen, "content-length: 15",
       true},
      {"GET of a function", get("/Server/WebService/main.asmx/GetDataRunner"), 405, After::StaysOpen,
       "allow: POST, OPTIONS"},
      {"POST of health with a body", "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nAAAAA",
       405, After::Closes, "allow: GET, HEAD, OPTIONS"},
      {"DELETE of health", get("/health", "Host: x\r\n", "HTTP/1.1", "DELETE"), 405, After::StaysOpen,
       "allow: GET, HEAD, OPTIONS"},
      {"TRACE of health", get("/health", "Host: x\r\n", "HTTP/1.1", "TRACE"), 405, After::StaysOpen},
      {"an unknown method", get("/health", "Host: x\r\n", "HTTP/1.1", "BREW"), 501, After::Closes},
      {"a method in lower case", get("/health", "Host: x\r\n", "HTTP/1.1", "get"), 501, After::Closes},
      {"CONNECT", "CONNECT game.example:443 HTTP/1.1\r\nHost: game.example:443\r\n\r\n", 501, After::Closes},
      {"OPTIONS of health", get("/health", "Host: x\r\n", "HTTP/1.1", "OPTIONS"), 204, After::StaysOpen,
       "allow: GET, HEAD, OPTIONS"},
      {"OPTIONS *", get("*", "Host: x\r\n", "HTTP/1.1", "OPTIONS"), 204, After::StaysOpen,
       "allow: GET, HEAD, POST, OPTIONS"},
      {"* for GET", get("*"), 400, After::Closes},
      {"an unknown path", get("/nothing"), 404, After::StaysOpen},

      // Targets.
      {"absolute form", get("http://game.example/health"), 200, After::StaysOpen},
      {"absolute form, any case, port and query", get("HTTP://Game.Example:80/health?x=1"), 200,
       After::StaysOpen},
      {"absolute form over Host", get("https://game.example/health", "Host: other.example\r\n"), 200,
       After::StaysOpen},
      {"absolute form of another scheme", get("ftp://game.example/health"), 400, After::Closes},
      {"absolute form with user info", get("http://u@game.example/health"), 400, After::Closes},
      {"absolute form without a path", get("http://game.example"), 404, After::StaysOpen},
      {"a fragment", get("/health#top"), 400, After::Closes},
      {"a byte above ASCII in the target", get("/h\xc3\xa9"), 400, After::Closes},
      {"a 9 KB target", get(longTarget9k), 414, After::Closes},
      {"a 20 KB target", get(longTarget20k), 414, After::Closes},

      // Expectations and bodies.
      {"an unknown expectation", get("/health", "Host: x\r\nExpect: tea\r\n"), 417, After::Closes},
      {"a small body on GET is read and dropped", get("/health", "Host: x\r\nContent-Length: 3\r\n") + "abc",
       200, After::StaysOpen},
      {"GetDataRunner declared at 1 MiB", postTo("Content-Length: 1048576\r\n", ""), 413, After::Closes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    conn.send(c.after == After::Closes ? c.request + kProbe : c.request);
    const test::Response r = test::readResponse(conn, c.head);
    EXPECT_EQ(r.status, c.status) << conn.received().substr(0, 60);
    EXPECT_TRUE(isImfDate(r.field("date"))) << "Date: " << r.field("date");
    if (!c.field.empty()) {
      const size_t colon = c.field.find(": ");
      EXPECT_EQ(r.field(c.field.substr(0, colon)), c.field.substr(colon + 2));
    }
    if (c.after == After::Closes) {
      EXPECT_TRUE(conn.closedWithin(kPatience)) << "still open";
      EXPECT_EQ(conn.received().find("HTTP/1.1"), std::string::npos) << "bytes after it ran as a request";
    } else {
      conn.send(get("/health"));
      EXPECT_EQ(test::readResponse(conn).status, 200) << "the connection did not stay usable";
    }
  }
}

TEST_F(Conformance, PipelinedRequestsAreAnsweredInOrder) {
  test::RawConnection c(port_);
  c.send(get("/health") + get("/nothing") + get("/health", "Host: x\r\n", "HTTP/1.1", "HEAD") +
         get("/health"));
  EXPECT_EQ(test::readResponse(c).status, 200);
  EXPECT_EQ(test::readResponse(c).status, 404);
  EXPECT_EQ(test::readResponse(c, true).status, 200);
  const auto last = test::readResponse(c);
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(last.body, R"({"status":"ok"})");
}

TEST_F(Conformance, AnHttp10ClientIsNeverInvitedToContinue) {
  const std::string body = wire::encodeRequestBody(wire::Aes(), test::getRequestJson());
  test::RawConnection c(port_);
  c.send("POST /Server/WebService/main.asmx/GetDataRunner HTTP/1.0\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(c.readUntil("\r\n\r\n", 300ms), "") << "nothing before the body";
  c.send(body);
  const auto r = test::readResponse(c);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(c.closedWithin(kPatience));
}

TEST_F(Conformance, ATooLargeBodyIsRefusedToAClientStillSendingIt) {
  // The client writes its whole 8 MiB while the reply comes; it must read the 413, not a
  // reset that overtook it.
  test::RawConnection c(port_);
  c.send(
      "POST /Server/WebService/main.asmx/SaveDataRunner HTTP/1.1\r\nHost: x\r\nContent-Length: "
      "8388608\r\n\r\n");
  std::thread sending([&] {
    const std::string chunk(64 * 1024, 'A');
    for (int i = 0; i < 128 && c.send(chunk); ++i) {
    }
  });
  const auto r = test::readResponse(c);
  sending.join();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.field("connection"), "close");
}

// --- the head reader on its own -------------------------------------------------------------------

TEST(HeadReader, RefusesEarlyWhatCanNeverBeARequest) {
  struct Case {
    const char* name;
    std::string bytes;
    http1::Verdict verdict;
  };
  http1::HeadLimits limits;
  limits.maxHeadBytes = 1024;
  limits.maxTargetBytes = 100;
  limits.maxFields = 3;
  const std::vector<Case> cases = {
      {"TLS hello", "\x16\x03\x01\x02\x00", http1::Verdict::Bad},
      {"a long word", std::string(40, 'A'), http1::Verdict::Bad},
      {"a long target still coming", "GET /" + std::string(200, 'a'), http1::Verdict::TargetTooLong},
      {"a request line still coming", "GET /health HTT", http1::Verdict::Incomplete},
      {"fields beyond the count still coming", "GET / HTTP/1.1\r\na: 1\r\nb: 2\r\nc: 3\r\nd: 4\r\n",
       http1::Verdict::TooManyFields},
      {"bytes beyond the head's limit", "GET / HTTP/1.1\r\na: " + std::string(2000, 'v'),
       http1::Verdict::HeadTooLarge},
  };
  for (const auto& c : cases) {
    http1::HeadReader reader(limits);
    http1::Head head;
    EXPECT_EQ(reader.feed(c.bytes, head), c.verdict) << c.name;
  }
}

TEST(HeadReader, FindsTheEndWhereverTheBytesAreCut) {
  const std::string request =
      "\r\nPOST /a?b=1 HTTP/1.1\r\nHost: x\r\nContent-Length:  12 \r\nX-Y:\r\n\r\nbody";
  for (size_t cut = 1; cut < request.size(); ++cut) {
    http1::HeadReader reader;
    http1::Head head;
    std::string got = request.substr(0, cut);
    http1::Verdict v = reader.feed(got, head);
    if (v == http1::Verdict::Incomplete) {
      got = request;
      v = reader.feed(got, head);
    }
    ASSERT_EQ(v, http1::Verdict::Complete) << cut;
    EXPECT_EQ(head.size, request.size() - 4);
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/a?b=1");
    ASSERT_EQ(head.fields.size(), 3u);
    EXPECT_EQ(head.first("content-length"), "12");
    EXPECT_EQ(head.first("x-y"), "");
    const auto r = http1::interpret(head);
    EXPECT_EQ(r.refusal, 0);
    EXPECT_EQ(r.contentLength, 12u);
    EXPECT_EQ(r.path, "/a");
    EXPECT_EQ(r.query, "b=1");
  }
}

TEST(HeadReader, HostValues) {
  for (const char* ok : {"", "x", "game.example:8080", "[::1]", "[2001:db8::1]:443", "[v1.x]", "a%41b", "x:"})
    EXPECT_TRUE(http1::validHost(ok)) << ok;
  for (const char* bad : {"a b", "u@x", "[::1", "[x]", "x:80a", "a/b", "a%4", "[::1]x", "[]"})
    EXPECT_FALSE(http1::validHost(bad)) << bad;
}

TEST(HttpDate, IsAnImfFixdate) {
  EXPECT_EQ(http1::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http1::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace ls::server
