#pragma once
// The JSON reader: one pass over the text, nesting bounded, invalid UTF-8 repaired.
//
// Records are read straight from the text into their members, with the rules of
// ls/core/json.hpp (missing keys keep their defaults, unknown keys are skipped with their whole
// value, absent text and records are `null`, the literal `null` is no record). Nothing of an
// unknown member is stored: skipping checks its syntax and counts its nesting, no more. Types
// with tree codecs of their own (engine vectors, references) read their value as a small tree.
//
//   auto r = ls::json::fromText<SaveDataRunnerRequest>(text);       // the whole record
//
//   struct Run {                                                     // one element at a time
//     ls::json::Elements<ReplayData::Frame> frames;
//     LS_FIELDS(Run, frames)
//   } run;
//   run.frames.onElement = [&](ReplayData::Frame& f, ls::json::Reader& r) {
//     return f.tick >= 0 || r.fail("negative tick");                  // "frames[7]: negative tick"
//   };
//   ls::json::ReadOutcome out = ls::json::readInto(text, run);
//
// Trees for content files come from ls::json::parse, under the same bound and repair.
//
// Sections: limits, Reader, record mapping, elements, entry points.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ls/core/assert.hpp"
#include "ls/core/json.hpp"

namespace ls::json {

// --- limits ----------------------------------------------------------------------------------

/// Deepest nesting of arrays and objects accepted anywhere, wire or content. A run record
/// needs 5 levels and the deepest content file a dozen; a text nested deeper is refused as
/// soon as the bound is crossed, before anything of it is stored.
inline constexpr int kMaxDepth = 128;

// --- Reader ----------------------------------------------------------------------------------

/// A cursor over one JSON text. Each call consumes one piece of it or fails; the first error
/// goes to the ReadContext, with the key path being read ("frames[3].tick: expected an
/// integer") or, for text that is not JSON, its offset ("invalid JSON at offset 12: ...").
/// After an error every call fails.
class Reader {
 public:
  Reader(std::string_view text, ReadContext& ctx);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  enum class Kind : uint8_t { Null, Boolean, Number, String, Object, Array, Invalid };

  /// The kind of the next value, after blanks, by its first byte; Invalid where no value can
  /// start (the end of the text included). Consumes nothing.
  Kind peek();

  struct Number {
    enum class Type : uint8_t { Unsigned, Signed, Float } type = Type::Unsigned;
    uint64_t u = 0;  // Unsigned: non-negative integers
    int64_t i = 0;   // Signed: negative integers
    double d = 0;    // Float: a fraction, an exponent, or an integer beyond 64 bits
  };

  // Scalars. Each reads one value of its kind; another kind fails with "expected ...".
  bool readNull();
  bool readBool(bool& value);
  bool readNumber(Number& value);
  /// Escapes decoded; ill-formed UTF-8 and unpaired surrogate escapes become U+FFFD.
  bool readString(std::string& value);

  /// Consumes "{". Then nextMember() gives each key in turn, positioned on its value, which
  /// the caller must read or skip; it returns false at "}" (consumed) or on an error.
  bool beginObject();
  /// `key` stays valid until the next call on the reader.
  bool nextMember(std::string_view& key);
  /// Consumes "[". Then nextElement() returns true before each element, false at "]".
  bool beginArray();
  bool nextElement();

  /// Skips one whole value of any kind, checking its syntax and depth, storing nothing.
  bool skipValue();
  /// Reads one whole value of any kind as a tree.
  bool readTree(Json& out);
  /// Succeeds when only blanks are left.
  bool finish();

  /// Records `message` at the current key path and returns false (`return r.fail("...")`).
  bool fail(std::string_view message);
  /// Fails with "expected <what>", or as bad syntax when no value starts here at all.
  bool expected(std::string_view what);
  bool failed() const { return ctx_.failed(); }
  ReadContext& context() { return ctx_; }
  /// Bytes consumed so far.
  size_t offset() const { return static_cast<size_t>(p_ - begin_); }

  /// The member being read, for error paths. `name` must outlive the scope (field names do).
  class MemberScope {
   public:
    MemberScope(Reader& r, std::string_view name) : r_(r) { r.push({name, 0}); }
    ~MemberScope() { r_.pathSize_--; }
    MemberScope(const MemberScope&) = delete;
    MemberScope& operator=(const MemberScope&) = delete;

   private:
    Reader& r_;
  };
  /// The element being read, for error paths; set() moves it to the next index.
  class IndexScope {
   public:
    explicit IndexScope(Reader& r) : r_(r), slot_(r.push({{}, 0})) {}
    ~IndexScope() { r_.pathSize_--; }
    void set(size_t index) { r_.path_[slot_].index = index; }
    IndexScope(const IndexScope&) = delete;
    IndexScope& operator=(const IndexScope&) = delete;

   private:
    Reader& r_;
    int slot_;
  };
  /// While alive, the reader's key path is the context's, so that tree codecs called from
  /// the reader report errors where they are.
  class TreeScope {
   public:
    explicit TreeScope(Reader& r);

   private:
    std::string path_;
    std::optional<ReadContext::Scope> scope_;
  };

 private:
  struct Segment {
    std::string_view name;  // empty for an array index
    size_t index;
  };

  int push(Segment s) {
    LS_ASSERT(pathSize_ < static_cast<int>(path_.size()), "json::Reader: key path deeper than the nesting");
    path_[pathSize_] = s;
    return pathSize_++;
  }
  std::string path() const;
  bool syntax(std::string_view what);
  bool enter(char closer);
  void skipBlanks();
  bool literal(std::string_view word);
  bool scanNumber(Number* value);
  bool stringTail(std::string* out);
  bool readKey(std::string_view& key);
  bool skipKey();
  bool skipScalar();

  ReadContext& ctx_;
  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  int pathSize_ = 0;
  std::array<bool, kMaxDepth + 1> first_{};   // no member or element read yet at this depth
  std::array<char, kMaxDepth + 1> closer_{};  // '}' or ']' of the container open at this depth
  std::array<Segment, kMaxDepth + 2> path_{};
  std::string scratch_;  // keys with escapes or bad bytes, decoded
};

// --- record mapping --------------------------------------------------------------------------

/// True where T's tree codec is one of the core rules above (and not a codec of its own,
/// such as an enumeration that reads its names): only then does the reader apply the rule
/// itself.
template <class T>
concept CoreRules = requires {
  requires Codec<T>::kCoreRules;
};

/// How the reader reads a T. The general case reads the value as a tree and hands it to T's
/// tree codec; the core rules read straight from the text.
template <class T>
struct StreamCodec {
  static bool read(Reader& r, T& value) {
    Json tree;
    if (!r.readTree(tree)) return false;
    Reader::TreeScope scope(r);
    return Codec<T>::read(tree, value, r.context());
  }
};

template <>
struct StreamCodec<bool> {
  static bool read(Reader& r, bool& v) {
    if (r.peek() != Reader::Kind::Boolean) return r.expected("true or false");
    return r.readBool(v);
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct StreamCodec<T> {
  static bool read(Reader& r, T& v) {
    if (r.peek() != Reader::Kind::Number) return r.expected("an integer");
    Reader::Number n;
    if (!r.readNumber(n)) return false;
    using N = Reader::Number::Type;
    if (n.type == N::Float) return r.fail("expected an integer");
    if (n.type == N::Unsigned) {
      if (n.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return r.fail("integer out of range");
      v = static_cast<T>(n.u);
      return true;
    }
    if constexpr (std::is_signed_v<T>) {
      if (n.i >= static_cast<int64_t>(std::numeric_limits<T>::min())) {
        v = static_cast<T>(n.i);
        return true;
      }
    }
    return r.fail("integer out of range");
  }
};

template <class T>
requires std::is_floating_point_v<T>
struct StreamCodec<T> {
  static bool read(Reader& r, T& v) {
    if (r.peek() != Reader::Kind::Number) return r.expected("a number");
    Reader::Number n;
    if (!r.readNumber(n)) return false;
    using N = Reader::Number::Type;
    v = n.type == N::Float    ? static_cast<T>(n.d)
        : n.type == N::Signed ? static_cast<T>(n.i)
                              : static_cast<T>(n.u);
    return true;
  }
};

template <class T>
requires(std::is_enum_v<T>&& CoreRules<T>) struct StreamCodec<T> {
  static bool read(Reader& r, T& v) {
    std::underlying_type_t<T> u{};
    if (!StreamCodec<std::underlying_type_t<T>>::read(r, u)) return false;
    v = static_cast<T>(u);
    return true;
  }
};

template <>
struct StreamCodec<std::string> {
  static bool read(Reader& r, std::string& v) {
    switch (r.peek()) {
      case Reader::Kind::Null:
        v.clear();
        return r.readNull();
      case Reader::Kind::String:
        return r.readString(v);
      default:
        return r.expected("a string");
    }
  }
};

template <>
struct StreamCodec<Json> {
  static bool read(Reader& r, Json& v) { return r.readTree(v); }
};

template <class T>
requires CoreRules<std::optional<T>>
struct StreamCodec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& v) {
    if (r.peek() == Reader::Kind::Null) {
      v.reset();
      return r.readNull();
    }
    T value{};
    if (!StreamCodec<T>::read(r, value)) return false;
    v = std::move(value);
    return true;
  }
};

template <class T>
requires CoreRules<std::vector<T>>
struct StreamCodec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    if (r.peek() == Reader::Kind::Null) {
      v.clear();
      return r.readNull();
    }
    if (r.peek() != Reader::Kind::Array) return r.expected("an array");
    if (!r.beginArray()) return false;
    std::vector<T> out;
    Reader::IndexScope at(r);
    while (r.nextElement()) {
      at.set(out.size());
      out.emplace_back();
      if (!StreamCodec<T>::read(r, out.back())) return false;
    }
    if (r.failed()) return false;
    v = std::move(out);
    return true;
  }
};

template <class T>
struct Elements;
template <class M>
struct IsElements : std::false_type {};
template <class T>
struct IsElements<Elements<T>> : std::true_type {};

template <class T>
requires(Described<T>&& CoreRules<T>) struct StreamCodec<T> {
  static constexpr size_t kFields = std::tuple_size_v<decltype(T::lsFields())>;

  static bool read(Reader& r, T& v) {
    if (r.peek() != Reader::Kind::Object) return r.expected("an object");
    if (!r.beginObject()) return false;
    std::bitset<kFields> seen;
    std::string_view key;
    while (r.nextMember(key)) {
      bool matched = false;
      bool ok = true;
      size_t index = 0;
      forEachField<T>([&](const auto& f) {
        if (!matched && f.name == key) {
          matched = true;
          using M = typename std::decay_t<decltype(f)>::member_type;
          // A repeated key counts as a whole, the last one winning: what the first one set
          // in a nested record must not survive into the second.
          // Elements already handed over cannot be taken back, so a streamed array may
          // appear once only.
          if constexpr (IsElements<M>::value) {
            if (seen[index]) {
              ok = r.fail("repeated member " + std::string(f.name));
              ++index;
              return;
            }
          } else if constexpr (std::is_default_constructible_v<T>) {
            if (seen[index]) v.*(f.member) = T{}.*(f.member);
          }
          seen[index] = true;
          Reader::MemberScope scope(r, f.name);
          ok = StreamCodec<M>::read(r, v.*(f.member));
        }
        ++index;
      });
      if (!matched) ok = r.skipValue();
      if (!ok) return false;
    }
    return !r.failed();
  }
};

// --- elements --------------------------------------------------------------------------------

/// An array member whose elements are not stored: each is read and handed to onElement as
/// soon as it is complete. Returning false stops the read (call reader.fail("why") first for
/// a message at the element's path; otherwise "element refused" is recorded). `null` reads as
/// no elements.
template <class T>
struct Elements {
  std::function<bool(T& element, Reader& reader)> onElement;
};

template <class T>
struct StreamCodec<Elements<T>> {
  static bool read(Reader& r, Elements<T>& v) {
    LS_ASSERT(v.onElement, "json::Elements read without an onElement function");
    if (r.peek() == Reader::Kind::Null) return r.readNull();
    if (r.peek() != Reader::Kind::Array) return r.expected("an array");
    if (!r.beginArray()) return false;
    Reader::IndexScope at(r);
    size_t i = 0;
    while (r.nextElement()) {
      at.set(i++);
      T element{};
      if (!StreamCodec<T>::read(r, element)) return false;
      if (!v.onElement(element, r)) return r.failed() ? false : r.fail("element refused");
    }
    return !r.failed();
  }
};

// --- entry points ----------------------------------------------------------------------------

/// Outcome of reading a text into an existing record.
struct ReadOutcome {
  bool null = false;  // the text was the literal `null`: the target is untouched
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

/// Reads `text` into `target` in one pass, under `ctx` (whose first error is the outcome's).
template <class T>
ReadOutcome readInto(std::string_view text, T& target, ReadContext& ctx) {
  ReadOutcome out;
  Reader r(text, ctx);
  bool ok;
  if (r.peek() == Reader::Kind::Null) {
    out.null = true;
    ok = r.readNull() && r.finish();
  } else {
    ok = StreamCodec<T>::read(r, target) && r.finish();
  }
  if (!ok) {
    out.error = ctx.failed() ? ctx.error() : "invalid JSON";
    out.null = false;
  }
  return out;
}

template <class T>
ReadOutcome readInto(std::string_view text, T& target) {
  ReadContext ctx;
  return readInto(text, target, ctx);
}

/// Reads `text` as a T. Invalid JSON, nesting beyond kMaxDepth and values of the wrong type
/// are errors; the literal null is success with no record.
template <class T>
ReadResult<T> fromText(std::string_view text) {
  ReadResult<T> r;
  T value{};
  ReadOutcome out = readInto(text, value);
  if (!out.ok()) {
    r.error = std::move(out.error);
  } else if (!out.null) {
    r.record = std::move(value);
  }
  return r;
}

/// Parses `text` into a tree under the same rules (nesting bound, UTF-8 repair). On failure
/// the result is a discarded value (is_discarded()) and `error`, when given, says why.
Json parse(std::string_view text, std::string* error = nullptr);

}  // namespace ls::json
