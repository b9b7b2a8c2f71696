// Strict reading of HTTP/1.1 request heads (see http_head.hpp).
//
// Sections: characters, the head reader, interpretation, dates and reasons.
#include "http_head.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdio>

namespace ls::server::http1 {
namespace {

// --- characters ------------------------------------------------------------------------------

bool isTchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!isTchar(c)) return false;
  return true;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isWs(char c) {
  return c == ' ' || c == '\t';
}

/// A field value's byte: visible ASCII, blank, tab or obs-text; never a control character.
bool isFieldByte(unsigned char c) {
  return c == '\t' || (c >= 0x20 && c != 0x7f);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isWs(s.front())) s.remove_prefix(1);
  while (!s.empty() && isWs(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

/// Calls `each` with every element of a comma-separated list, trimmed, empty ones skipped.
template <class F>
void forEachElement(std::string_view list, F each) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = trim(list.substr(0, comma));
    if (!item.empty()) each(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

/// reg-name characters: unreserved, sub-delims and percent-escapes.
bool isRegName(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
        continue;
      case '%':
        if (i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
          i += 2;
          continue;
        }
        return false;
      default:
        return false;
    }
  }
  return true;
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool isFieldName(std::string_view name) {
  return isToken(name);
}

bool hasToken(std::string_view list, std::string_view token) {
  bool found = false;
  forEachElement(list, [&](std::string_view item) { found = found || iequals(item, token); });
  return found;
}

bool validHost(std::string_view v) {
  if (v.empty()) return true;
  std::string_view port;
  if (v.front() == '[') {
    const size_t close = v.find(']');
    if (close == std::string_view::npos || close < 2) return false;
    const std::string_view literal = v.substr(1, close - 1);
    const std::string_view rest = v.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    if (literal.front() == 'v' || literal.front() == 'V') {
      // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
      const size_t dot = literal.find('.');
      if (dot == std::string_view::npos || dot < 2 || dot + 1 >= literal.size()) return false;
      for (char c : literal.substr(1, dot - 1))
        if (!isHex(c)) return false;
      for (char c : literal.substr(dot + 1))
        if (c != ':' && !isRegName(std::string_view(&c, 1))) return false;
    } else {
      if (literal.size() >= INET6_ADDRSTRLEN) return false;
      const std::string text(literal);
      in6_addr a{};
      if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
    }
  } else {
    const size_t colon = v.find(':');
    if (!isRegName(v.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = v.substr(colon + 1);
  }
  return allDigits(port);
}

int Head::count(std::string_view name) const {
  int n = 0;
  for (const auto& f : fields) n += iequals(f.name, name) ? 1 : 0;
  return n;
}

std::string_view Head::first(std::string_view name) const {
  for (const auto& f : fields)
    if (iequals(f.name, name)) return f.value;
  return {};
}

// --- the head reader ---------------------------------------------------------------------------

void HeadReader::reset() {
  scanned_ = start_ = lineStart_ = 0;
  lines_ = 0;
  begun_ = firstLineDone_ = false;
}

Verdict HeadReader::feed(std::string_view bytes, Head& out) {
  // Methods are short words: a long run of bytes without a blank is no request line.
  constexpr size_t kMaxMethod = 32;
  for (size_t i = scanned_; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (i > 0 && bytes[i - 1] == '\r' && c != '\n') {
      out.why = "bare CR";
      return Verdict::Bad;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      if (i == 0 || bytes[i - 1] != '\r') {
        out.why = "bare LF";
        return Verdict::Bad;
      }
      const bool empty = i - 1 == lineStart_;
      if (!begun_) {
        // An empty line before the request line is skipped.
        lineStart_ = i + 1;
        continue;
      }
      if (empty) {
        scanned_ = i + 1;
        if (i + 1 > limits_.maxHeadBytes) return Verdict::HeadTooLarge;
        const Verdict v = parse(bytes.substr(start_, i + 1 - start_), out);
        out.size = i + 1;
        return v;
      }
      ++lines_;
      firstLineDone_ = true;
      if (lines_ - 1 > limits_.maxFields) return Verdict::TooManyFields;
      lineStart_ = i + 1;
      continue;
    }
    if (!begun_) {
      begun_ = true;
      start_ = lineStart_ = i;
    }
    if (!firstLineDone_) {
      // Early refusals on the request line: not HTTP at all, or a target beyond its limit
      // (which would otherwise only end at the head's limit, as a 431).
      const size_t at = i - start_;
      const std::string_view line = bytes.substr(start_, at + 1);
      const size_t sp = line.find(' ');
      if (sp == std::string_view::npos) {
        if (!isTchar(static_cast<unsigned char>(c)) || at >= kMaxMethod) {
          out.why = "not HTTP";
          return Verdict::Bad;
        }
      } else if (line.find(' ', sp + 1) == std::string_view::npos && at - sp > limits_.maxTargetBytes) {
        return Verdict::TargetTooLong;
      }
    }
  }
  scanned_ = bytes.size();
  if (bytes.size() > limits_.maxHeadBytes)
    return firstLineDone_ ? Verdict::HeadTooLarge : Verdict::TargetTooLong;
  return Verdict::Incomplete;
}

Verdict HeadReader::parse(std::string_view head, Head& out) const {
  out.fields.clear();
  out.why = {};
  size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    out.why = "bad request line";
    return Verdict::Bad;
  }
  out.method = line.substr(0, sp1);
  out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!isToken(out.method)) {
    out.why = "bad method";
    return Verdict::Bad;
  }
  if (out.target.empty()) {
    out.why = "empty target";
    return Verdict::Bad;
  }
  for (unsigned char c : out.target) {
    if (c <= 0x20 || c >= 0x7f) {
      out.why = "bad byte in the target";
      return Verdict::Bad;
    }
  }
  if (out.target.size() > limits_.maxTargetBytes) return Verdict::TargetTooLong;
  if (version.size() != 8 || !version.starts_with("HTTP/") || !isDigit(version[5]) || version[6] != '.' ||
      !isDigit(version[7])) {
    out.why = "bad version";
    return Verdict::Bad;
  }
  if (version[5] != '1') return Verdict::VersionNotSupported;
  out.minor = version[7] == '0' ? 0 : 1;

  size_t at = eol + 2;
  while (at < head.size()) {
    eol = head.find("\r\n", at);
    const std::string_view fieldLine = head.substr(at, eol - at);
    at = eol + 2;
    if (fieldLine.empty()) break;  // the blank line that ends the head
    if (isWs(fieldLine.front())) {
      // A folded line or a blank-led first line: a reader that unfolds it and one that does
      // not would see different fields.
      out.why = out.fields.empty() ? "whitespace before the first field" : "obs-fold";
      return Verdict::Bad;
    }
    const size_t colon = fieldLine.find(':');
    if (colon == std::string_view::npos) {
      out.why = "field without a colon";
      return Verdict::Bad;
    }
    const std::string_view name = fieldLine.substr(0, colon);
    if (!isToken(name)) {
      out.why = isWs(name.empty() ? ' ' : name.back()) ? "whitespace before a colon" : "bad field name";
      return Verdict::Bad;
    }
    const std::string_view value = trim(fieldLine.substr(colon + 1));
    for (unsigned char c : value) {
      if (!isFieldByte(c)) {
        out.why = "control character in a field";
        return Verdict::Bad;
      }
    }
    if (static_cast<int>(out.fields.size()) >= limits_.maxFields) return Verdict::TooManyFields;
    out.fields.push_back({name, value});
  }
  return Verdict::Complete;
}

// --- interpretation ------------------------------------------------------------------------------

Method methodOf(std::string_view m) {
  static constexpr std::array<std::pair<std::string_view, Method>, 9> kMethods = {{
      {"GET", Method::Get},
      {"HEAD", Method::Head},
      {"POST", Method::Post},
      {"PUT", Method::Put},
      {"DELETE", Method::Delete},
      {"CONNECT", Method::Connect},
      {"OPTIONS", Method::Options},
      {"TRACE", Method::Trace},
      {"PATCH", Method::Patch},
  }};
  for (const auto& [name, method] : kMethods)
    if (m == name) return method;
  return Method::Unknown;
}

Request interpret(const Head& head) {
  Request r;
  r.method = methodOf(head.method);
  auto refuse = [&](int status, std::string_view why) {
    r.refusal = status;
    r.why = why;
    r.keepAlive = false;
    return r;
  };

  // Framing first: when it is in doubt, nothing after this request on the connection can
  // be trusted to start where this one ends.
  int lengths = 0, encodings = 0;
  std::string_view length;
  for (const auto& f : head.fields) {
    if (iequals(f.name, "content-length")) {
      ++lengths;
      length = f.value;
    } else if (iequals(f.name, "transfer-encoding")) {
      ++encodings;
    }
  }
  if (encodings > 0) {
    if (head.minor == 0) return refuse(400, "Transfer-Encoding from an HTTP/1.0 client");
    if (lengths > 0) return refuse(400, "Transfer-Encoding beside Content-Length");
    int codings = 0;
    bool onlyChunked = true;
    for (const auto& f : head.fields) {
      if (!iequals(f.name, "transfer-encoding")) continue;
      forEachElement(f.value, [&](std::string_view item) {
        ++codings;
        onlyChunked = onlyChunked && iequals(item, "chunked");
      });
    }
    if (codings == 1 && onlyChunked) return refuse(411, "length required");
    return refuse(400, "transfer coding other than chunked");
  }
  if (lengths > 1) return refuse(400, "repeated Content-Length");
  if (lengths == 1) {
    if (length.empty() || !allDigits(length)) return refuse(400, "bad Content-Length");
    uint64_t n = 0;
    for (char c : length) {
      const auto d = static_cast<uint64_t>(c - '0');
      if (n > (UINT64_MAX - d) / 10) {
        n = UINT64_MAX;  // beyond any limit: refused as too large
        break;
      }
      n = n * 10 + d;
    }
    r.contentLength = n;
    r.hasBody = n > 0;
  }

  const int hosts = head.count("host");
  if (head.minor == 1 && hosts == 0) return refuse(400, "no Host");
  if (hosts > 1) return refuse(400, "repeated Host");
  r.host = head.first("host");
  if (!validHost(r.host)) return refuse(400, "invalid Host");

  if (r.method == Method::Unknown) return refuse(501, "unknown method");
  if (r.method == Method::Connect) return refuse(501, "no tunnels here");

  const std::string_view target = head.target;
  std::string_view rest;
  if (target == "*") {
    if (r.method != Method::Options) return refuse(400, "* target");
    r.asterisk = true;
  } else if (target.front() == '/') {
    rest = target;
  } else {
    // Absolute form: its authority is the host, whatever the Host field says.
    const size_t colon = target.find("://");
    const std::string_view scheme = target.substr(0, colon);
    if (colon == std::string_view::npos || !(iequals(scheme, "http") || iequals(scheme, "https")))
      return refuse(400, "bad target");
    const std::string_view afterScheme = target.substr(colon + 3);
    const size_t end = afterScheme.find_first_of("/?#");
    const std::string_view authority = afterScheme.substr(0, end);
    if (authority.find('@') != std::string_view::npos || !validHost(authority) || authority.empty())
      return refuse(400, "bad authority in the target");
    r.host = authority;
    rest = end == std::string_view::npos ? std::string_view{} : afterScheme.substr(end);
  }
  if (rest.find('#') != std::string_view::npos) return refuse(400, "fragment in the target");
  if (!r.asterisk) {
    const size_t q = rest.find('?');
    r.path = rest.substr(0, q);
    if (q != std::string_view::npos) r.query = rest.substr(q + 1);
    if (r.path.empty()) r.path = "/";
  }

  bool close = false, keepAlive = false;
  for (const auto& f : head.fields) {
    if (!iequals(f.name, "connection")) continue;
    close = close || hasToken(f.value, "close");
    keepAlive = keepAlive || hasToken(f.value, "keep-alive");
  }
  r.keepAlive = head.minor == 1 ? !close : keepAlive && !close;

  // An HTTP/1.0 client cannot wait for "100 Continue": its expectations are ignored.
  if (head.minor == 1) {
    for (const auto& f : head.fields) {
      if (!iequals(f.name, "expect")) continue;
      if (!iequals(f.value, "100-continue")) return refuse(417, "unknown expectation");
      r.expectContinue = true;
    }
  }
  return r;
}

// --- dates and reasons ---------------------------------------------------------------------------

std::string httpDate(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return buf;
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

}  // namespace ls::server::http1
