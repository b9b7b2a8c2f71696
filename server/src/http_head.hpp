#pragma once
// HTTP/1.1 request heads read strictly, for the server's front: where a lenient reader and a
// proxy in front of it could disagree on where a request ends, this one refuses the request.
//
//   HeadReader    finds the end of a head in the bytes received so far and splits it into the
//                 request line and fields; refuses early what can never become a request
//   interpret     the framing and routing facts of a complete head (Host, Content-Length,
//                 Transfer-Encoding, Connection, Expect, the target's forms)
//   httpDate      the Date value of a reply
//
// Nothing here allocates beyond the field list, and every view points into the caller's bytes.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace ls::server::http1 {

struct HeadLimits {
  /// Request line, fields and blank line together.
  size_t maxHeadBytes = 16u * 1024u;
  /// The request target alone (414 beyond it).
  size_t maxTargetBytes = 8u * 1024u;
  int maxFields = 64;
};

enum class Verdict {
  Incomplete,           // no end yet, nothing wrong so far
  Complete,             // `Head` holds the request
  Bad,                  // 400
  TargetTooLong,        // 414
  HeadTooLarge,         // 431, bytes
  TooManyFields,        // 431, count
  VersionNotSupported,  // 505
};

struct Field {
  std::string_view name;   // as sent (compare without case)
  std::string_view value;  // without the whitespace around it
};

struct Head {
  std::string_view method;  // case-sensitive token
  std::string_view target;  // as sent
  int minor = 1;            // HTTP/1.0 reads 0; 1.1 and any later 1.x read 1
  std::vector<Field> fields;
  size_t size = 0;       // bytes of the head from the first received byte, blank line included
  std::string_view why;  // a short reason when refused

  /// Fields of this name.
  int count(std::string_view name) const;
  /// The first field of this name, empty when none.
  std::string_view first(std::string_view name) const;
};

/// Reads one head from the bytes of a connection, which begin at the head's first byte (empty
/// lines before a request line are skipped, as RFC 9112 asks). Feed it everything received
/// so far each time more arrives; it looks at each byte once until the end is found.
class HeadReader {
 public:
  explicit HeadReader(HeadLimits limits = {}) : limits_(limits) {}
  void reset();
  /// Incomplete while the head has not ended; any refusal is final.
  Verdict feed(std::string_view bytes, Head& out);
  /// Whether any byte of a request (not only empty lines) has arrived.
  bool begun() const { return begun_; }
  const HeadLimits& limits() const { return limits_; }

 private:
  Verdict parse(std::string_view head, Head& out) const;
  HeadLimits limits_;
  size_t scanned_ = 0;    // bytes looked at
  size_t start_ = 0;      // first byte of the request line
  size_t lineStart_ = 0;  // first byte of the line being scanned
  int lines_ = 0;         // lines of the head seen, the request line included
  bool begun_ = false;
  bool firstLineDone_ = false;
};

enum class Method { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch, Unknown };
Method methodOf(std::string_view token);

/// What a complete head asks for and how its body is framed.
struct Request {
  /// 0 when the request can be served; else the status to refuse it with (the connection is
  /// closed after such a reply, since its body cannot be told apart from what follows).
  int refusal = 0;
  std::string_view why;
  Method method = Method::Unknown;
  bool hasBody = false;  // a Content-Length above 0
  uint64_t contentLength = 0;
  bool keepAlive = true;
  bool expectContinue = false;  // a 100-continue expectation from an HTTP/1.1 client
  bool asterisk = false;        // OPTIONS *
  std::string_view host;        // from the target in absolute form, else the Host field
  std::string_view path;        // origin-form path ("/" when an absolute form has none)
  std::string_view query;       // after "?", without it
};

/// Checks framing (Content-Length and Transfer-Encoding), Host, Connection, Expect and the
/// target of a complete head.
Request interpret(const Head& head);

/// Whether `value` is a valid Host: uri-host [":" port] with an IP literal, IPv4 address or
/// registered name (empty is valid: a target without authority).
bool validHost(std::string_view value);

/// True when `list` (a comma-separated header value) holds `token`, ignoring case.
bool hasToken(std::string_view list, std::string_view token);

bool iequals(std::string_view a, std::string_view b);

/// A field name: one token of RFC 9110's characters.
bool isFieldName(std::string_view name);

/// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).
std::string httpDate(std::time_t t);

/// The reason phrase of a status ("Not Found"); "Unknown" for a code not listed.
std::string_view reasonPhrase(int status);

}  // namespace ls::server::http1
