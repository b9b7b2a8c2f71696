// The JSON reader's cursor, and trees built on it.
//
// Sections: byte classes, errors and paths, blanks and literals, numbers, strings, objects
// and arrays, skipping, trees.
#include "ls/core/json_reader.hpp"

#include <cstring>
#include <optional>
#include <unordered_map>

#include "ls/core/float_text.hpp"
#include "ls/core/utf8.hpp"

namespace ls::json {
namespace {

// --- byte classes ----------------------------------------------------------------------------

// Bytes that a string copies without a second look: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> makePlain(bool highIsPlain) {
  // Entries start false, so the control bytes below 0x20 stay false and stop a run, just as the
  // quote and the backslash do.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  for (int c = 0x80; c < 0x100; ++c) t[c] = highIsPlain;
  return t;
}
constexpr std::array<bool, 256> kPlain = makePlain(false);
// When a string is skipped its bytes are not kept, so bad UTF-8 in it cannot matter.
constexpr std::array<bool, 256> kSkipPlain = makePlain(true);

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

/// True when one of the eight bytes of `w` is '"', '\', a control byte or a byte above 0x7F.
inline bool wordNeedsLook(uint64_t w) {
  // Subtracting one sets the top bit of a zero byte, and `& ~v` drops bytes whose top bit was
  // already set. A borrow can mark a higher byte wrongly, but it starts only at a real zero byte,
  // so the answer for the whole word holds.
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // The xor turns the byte sought into zero for hasZero. The last term finds control bytes: 0x0A -
  // 0x20 wraps to 0xEA, whose top bit is set, while 'A' gives 0x21 and passes. `w` itself brings
  // in the bytes above 0x7F.
  return ((w | hasZero(w ^ (kOnes * '"')) | hasZero(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w)) &
          kHigh) != 0;
}

/// Advances `p` over plain string bytes, eight at a time where it can.
inline const char* skipPlain(const char* p, const char* end, const std::array<bool, 256>& plain) {
  // The word test ignores `plain`, so a high byte ends this loop even when skipping. The byte loop
  // below then finishes the run by the table, which alone decides where it stops.
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (wordNeedsLook(w)) break;
    p += 8;
  }
  while (p < end && plain[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The reader keeps pointers into `text`, so the text must outlive it and any key view it gives
// out. begin_ stays before the mark, so offsets in errors count its three bytes.
Reader::Reader(std::string_view text, ReadContext& ctx)
    : ctx_(ctx), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
  // A byte-order mark is not part of the text (editors on some systems write one).
  if (text.size() >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
}

// --- errors and paths ------------------------------------------------------------------------

std::string Reader::path() const {
  std::string out;
  // An empty name marks an array index. The segments "frames", index 7 and "tick" give
  // "frames[7].tick"; the dot is left out at the start, so a top-level array gives "[7]".
  for (int i = 0; i < pathSize_; ++i) {
    const Segment& s = path_[i];
    if (s.name.empty()) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out += s.name;
    }
  }
  return out;
}

bool Reader::fail(std::string_view message) {
  // The first error wins: later failures, met while the callers unwind, must not replace its
  // message or path.
  if (ctx_.failed()) return false;
  const std::string where = path();
  if (where.empty()) return ctx_.fail(message);
  ReadContext::Scope scope(ctx_, where);
  return ctx_.fail(message);
}

bool Reader::syntax(std::string_view what) {
  if (ctx_.failed()) return false;
  // Goes to the context directly, without the key path, because text that is not JSON is located
  // by its offset. Callers therefore leave p_ at the offending byte before they call this.
  return ctx_.fail("invalid JSON at offset " + std::to_string(offset()) + ": " + std::string(what));
}

bool Reader::expected(std::string_view what) {
  // peek() has moved past the blanks, so the offset reported is that of the byte that cannot start
  // a value. After an earlier error peek() also gives Invalid, and syntax() then keeps that error.
  if (peek() == Kind::Invalid)
    return syntax(p_ == end_ ? "the text ends where a value should be" : "expected a value");
  return fail("expected " + std::string(what));
}

// path_ is declared before scope_, so the text handed to the scope is built first and destroyed
// last. At the top level the path is empty and no scope is opened.
Reader::TreeScope::TreeScope(Reader& r) : path_(r.path()) {
  if (!path_.empty()) scope_.emplace(r.ctx_, path_);
}

// --- blanks and literals ---------------------------------------------------------------------

void Reader::skipBlanks() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

Reader::Kind Reader::peek() {
  skipBlanks();
  // Answering Invalid after an error is what makes the typed reads fail from then on, since each
  // of them starts with peek().
  if (p_ == end_ || ctx_.failed()) return Kind::Invalid;
  switch (*p_) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Boolean;
    case '"':
      return Kind::String;
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '-':
      return Kind::Number;
    default:
      return isDigit(*p_) ? Kind::Number : Kind::Invalid;
  }
}

bool Reader::literal(std::string_view word) {
  // Only the word itself is checked. In "nullx" the "null" is consumed and the "x" is refused by
  // whatever comes next: finish(), or the search for a comma or closer.
  if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    return syntax("expected " + std::string(word));
  }
  p_ += word.size();
  return true;
}

bool Reader::readNull() {
  if (peek() != Kind::Null) return expected("null");
  return literal("null");
}

bool Reader::readBool(bool& value) {
  if (peek() != Kind::Boolean) return expected("true or false");
  value = *p_ == 't';
  return literal(value ? "true" : "false");
}

// --- numbers ---------------------------------------------------------------------------------

// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool Reader::scanNumber(Number* value) {
  const char* start = p_;
  const bool negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_ || !isDigit(*p_)) return syntax("expected a digit");
  uint64_t magnitude = 0;
  bool tooLong = false;
  if (*p_ == '0') {
    ++p_;
  } else {
    for (; p_ < end_ && isDigit(*p_); ++p_) {
      const auto d = static_cast<uint64_t>(*p_ - '0');
      if (magnitude > (UINT64_MAX - d) / 10) tooLong = true;
      magnitude = magnitude * 10 + d;
    }
  }
  bool integer = true;
  if (p_ < end_ && *p_ == '.') {
    integer = false;
    ++p_;
    if (p_ == end_ || !isDigit(*p_)) return syntax("expected a digit after '.'");
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    integer = false;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return syntax("expected a digit in the exponent");
    while (p_ < end_ && isDigit(*p_)) ++p_;
  }
  if (value == nullptr) return true;

  using T = Number::Type;
  if (integer && !tooLong) {
    if (!negative) {
      value->type = T::Unsigned;
      value->u = magnitude;
      return true;
    }
    if (magnitude <= static_cast<uint64_t>(INT64_MAX) + 1) {
      value->type = T::Signed;
      value->i =
          magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
      return true;
    }
  }
  // Fractions, exponents and integers beyond 64 bits are doubles.
  value->type = T::Float;
  const std::optional<double> d = ls::text::parseDouble(std::string_view(start, size_t(p_ - start)));
  if (!d) return fail("number out of range");
  value->d = *d;
  return true;
}

bool Reader::readNumber(Number& value) {
  if (peek() != Kind::Number) return expected("a number");
  return scanNumber(&value);
}

// --- strings ---------------------------------------------------------------------------------

// Continues a string after its opening quote (or after a plain run already taken), up to and
// including the closing quote. With `out` null the string is only checked.
bool Reader::stringTail(std::string* out) {
  const auto& plain = out ? kPlain : kSkipPlain;
  for (;;) {
    const char* run = p_;
    p_ = skipPlain(p_, end_, plain);
    if (out) out->append(run, static_cast<size_t>(p_ - run));
    if (p_ == end_) return syntax("the text ends inside a string");
    const auto c = static_cast<unsigned char>(*p_);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c < 0x20) return syntax("control character in a string");
    if (c >= 0x80) {  // only reached when keeping the text
      // A broken sequence stops before the byte that broke it, so a closing quote is never
      // swallowed: E2 82 followed by a quote appends one U+FFFD, moves two bytes, and the next
      // turn ends the string.
      const utf8::CodePoint cp = utf8::decode(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
      if (cp.valid) {
        out->append(p_, cp.size);
      } else {
        utf8::append(*out, utf8::kReplacement);
      }
      p_ += cp.size;
      continue;
    }
    // An escape.
    if (end_ - p_ < 2) return syntax("the text ends inside a string");
    const char e = p_[1];
    p_ += 2;
    char simple = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        simple = e;
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        return syntax("unknown escape in a string");
    }
    if (simple != 0) {
      if (out) *out += simple;
      continue;
    }
    // Looks ahead without moving p_, so the code below can test for a low surrogate and still
    // leave that escape unread. -1 means fewer than four digits.
    auto hex4 = [&](const char* at) -> int {
      if (end_ - at < 4) return -1;
      int v = 0;
      for (int k = 0; k < 4; ++k) {
        const int h = hexValue(at[k]);
        if (h < 0) return -1;
        v = v << 4 | h;
      }
      return v;
    };
    const int unit = hex4(p_);
    if (unit < 0) return syntax("expected four hex digits after \\u");
    p_ += 4;
    char32_t cp = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate pairs with a following \u low surrogate; alone, like a lone low
      // one, it is ill-formed text and becomes U+FFFD.
      const int low = end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u' ? hex4(p_ + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        p_ += 6;
      } else {
        cp = utf8::kReplacement;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      cp = utf8::kReplacement;
    }
    if (out) utf8::append(*out, cp);
  }
}

bool Reader::readString(std::string& value) {
  if (peek() != Kind::String) return expected("a string");
  ++p_;
  // Text is appended as it is decoded, so after a failure `value` holds the part read so far.
  value.clear();
  return stringTail(&value);
}

// Keys without escapes or high bytes, nearly all of them, are views into the text.
bool Reader::readKey(std::string_view& key) {
  if (p_ == end_ || *p_ != '"') return syntax("expected a key");
  const char* run = ++p_;
  p_ = skipPlain(p_, end_, kPlain);
  if (p_ < end_ && *p_ == '"') {
    key = std::string_view(run, static_cast<size_t>(p_ - run));
    ++p_;
    return true;
  }
  scratch_.assign(run, static_cast<size_t>(p_ - run));
  if (!stringTail(&scratch_)) return false;
  key = scratch_;
  return true;
}

bool Reader::skipKey() {
  skipBlanks();
  if (p_ == end_ || *p_ != '"') return syntax("expected a key");
  ++p_;
  if (!stringTail(nullptr)) return false;
  skipBlanks();
  if (p_ == end_ || *p_ != ':') return syntax("expected ':'");
  ++p_;
  return true;
}

// --- objects and arrays ----------------------------------------------------------------------

bool Reader::enter(char closer) {
  // Tested before the increment: 128 containers may be open and the 129th is refused. This keeps
  // the per-depth arrays in range, slot 0 standing for the top level, and also bounds the
  // recursion of readTree().
  if (depth_ >= kMaxDepth) return syntax("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  ++depth_;
  first_[depth_] = true;
  closer_[depth_] = closer;
  ++p_;
  return true;
}

bool Reader::beginObject() {
  if (peek() != Kind::Object) return expected("an object");
  return enter('}');
}

bool Reader::beginArray() {
  if (peek() != Kind::Array) return expected("an array");
  return enter(']');
}

bool Reader::nextMember(std::string_view& key) {
  if (ctx_.failed()) return false;
  skipBlanks();
  if (p_ == end_) return syntax("the text ends inside an object");
  // The closer is accepted only here, before the comma. In {"a":1,} the comma is taken first and
  // readKey() then refuses the brace.
  if (*p_ == '}') {
    ++p_;
    --depth_;
    return false;
  }
  // The flag belongs to this depth, so a nested container read in between does not disturb it.
  if (!first_[depth_]) {
    if (*p_ != ',') return syntax("expected ',' or '}'");
    ++p_;
    skipBlanks();
  }
  first_[depth_] = false;
  if (!readKey(key)) return false;
  skipBlanks();
  if (p_ == end_ || *p_ != ':') return syntax("expected ':'");
  ++p_;
  return true;
}

bool Reader::nextElement() {
  // False means either the end or an error, so callers check failed() after their loop.
  if (ctx_.failed()) return false;
  skipBlanks();
  if (p_ == end_) return syntax("the text ends inside an array");
  if (*p_ == ']') {
    ++p_;
    --depth_;
    return false;
  }
  if (!first_[depth_]) {
    if (*p_ != ',') return syntax("expected ',' or ']'");
    // Nothing checks here that a value follows. In [1,] this returns true, and the read of the
    // element then fails on the bracket.
    ++p_;
  }
  first_[depth_] = false;
  return true;
}

bool Reader::finish() {
  if (ctx_.failed()) return false;
  skipBlanks();
  if (p_ != end_) return syntax("unexpected text after the value");
  return true;
}

// --- skipping --------------------------------------------------------------------------------

bool Reader::skipScalar() {
  // The caller has skipped blanks and made sure that p_ is not at the end.
  switch (*p_) {
    case '"':
      ++p_;
      return stringTail(nullptr);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      if (*p_ == '-' || isDigit(*p_)) return scanNumber(nullptr);
      return syntax("expected a value");
  }
}

// Iterative, so that nesting costs one byte of state per level and no stack.
bool Reader::skipValue() {
  if (ctx_.failed()) return false;
  // The value may lie inside containers that the caller still has open; only those opened above
  // `base` are closed here.
  const int base = depth_;
  for (;;) {
    // A value starts here.
    skipBlanks();
    if (p_ == end_) return syntax("the text ends where a value should be");
    const char c = *p_;
    if (c == '{' || c == '[') {
      if (!enter(c == '{' ? '}' : ']')) return false;
      skipBlanks();
      if (p_ < end_ && *p_ == closer_[depth_]) {
        ++p_;
        --depth_;
      } else {
        // An object needs its key and colon consumed before the loop can treat what follows as a
        // value; an array goes straight on.
        if (c == '{' && !skipKey()) return false;
        continue;  // the container's first value
      }
    } else if (!skipScalar()) {
      return false;
    }
    // After a value: close the containers it ended, or go on to the next value.
    for (;;) {
      // Tested before looking at the next byte, because a comma or closer after the whole value
      // belongs to the caller. For {"a":[1,2]} from depth 1, the depth goes to 2 and 3, the
      // bracket and brace bring it back to 1, and the skip ends.
      if (depth_ == base) return true;
      skipBlanks();
      if (p_ == end_) return syntax("the text ends inside a container");
      if (*p_ == ',') {
        ++p_;
        if (closer_[depth_] == '}' && !skipKey()) return false;
        break;
      }
      if (*p_ != closer_[depth_])
        return syntax(closer_[depth_] == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      ++p_;
      --depth_;
    }
  }
}

// --- trees -----------------------------------------------------------------------------------

bool Reader::readTree(Json& out) {
  switch (peek()) {
    case Kind::Null:
      out = nullptr;
      return readNull();
    case Kind::Boolean: {
      bool b = false;
      if (!readBool(b)) return false;
      out = b;
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!readNumber(n)) return false;
      switch (n.type) {
        case Number::Type::Unsigned:
          out = n.u;
          break;
        case Number::Type::Signed:
          out = n.i;
          break;
        case Number::Type::Float:
          out = n.d;
          break;
      }
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!readString(s)) return false;
      out = std::move(s);
      return true;
    }
    case Kind::Array: {
      if (!beginArray()) return false;
      out = Json::array();
      auto& array = out.get_ref<Json::array_t&>();
      while (nextElement()) {
        // The element is added first and filled in place. The nested call touches only that
        // element, so the reference stays valid while it runs.
        array.emplace_back();
        if (!readTree(array.back())) return false;
      }
      return !failed();
    }
    case Kind::Object: {
      if (!beginObject()) return false;
      out = Json::object();
      auto& object = out.get_ref<Json::object_t&>();
      // A repeated key keeps its first place and takes the last value. Large objects find
      // their keys through an index, so that many keys do not cost a quadratic search.
      constexpr size_t kLinear = 16;
      std::unordered_map<std::string, size_t> index;
      std::string_view key;
      while (nextMember(key)) {
        size_t at = object.size();
        if (object.size() <= kLinear) {
          for (size_t k = 0; k < object.size(); ++k) {
            if ((object.begin() + static_cast<ptrdiff_t>(k))->first == key) {
              at = k;
              break;
            }
          }
        } else {
          // Built once, when a key arrives with 17 members already stored; smaller objects never
          // pay for it.
          if (index.empty()) {
            for (size_t k = 0; k < object.size(); ++k) {
              index.emplace((object.begin() + static_cast<ptrdiff_t>(k))->first, k);
            }
          }
          if (auto it = index.find(std::string(key)); it != index.end()) at = it->second;
        }
        if (at == object.size()) {
          object.emplace_back(std::string(key), nullptr);
          // While the index is empty nothing is added, since building it later takes in all
          // members stored by then.
          if (!index.empty()) index.emplace(object.back().first, at);
        }
        // `key` must not be used after this call, which may reuse scratch_ for nested keys; the
        // member has its own copy. A repeated key reads into its old slot and replaces the value
        // there.
        if (!readTree((object.begin() + static_cast<ptrdiff_t>(at))->second)) return false;
      }
      return !failed();
    }
    case Kind::Invalid:
      break;
  }
  return expected("a value");
}

Json parse(std::string_view text, std::string* error) {
  ReadContext ctx;
  Reader r(text, ctx);
  Json out;
  // finish() refuses text left after the value, such as the second number in "1 2". A partly built
  // tree is dropped on failure, and `error` is written only then.
  if (r.readTree(out) && r.finish()) return out;
  if (error) *error = ctx.error();
  return Json(Json::value_t::discarded);
}

}  // namespace ls::json
