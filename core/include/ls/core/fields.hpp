#pragma once
// Field declarations: a record or component names its tunable/wire members once, and the
// same declaration serves the content loader (engine) and the wire JSON mapper (net).
//
//   struct Frame {
//     int32_t tick = 0;
//     RunnerState state = RunnerState::idle;
//     std::optional<RunData> runData;
//     LS_FIELDS(Frame, tick, state, runData)
//   };
//
// A derived record lists its base first so that inherited members come first:
//     LS_FIELDS_DERIVED(SaveDataRunnerRequest, RequestBase, data)
//
// The key of a member is its name, spelled exactly as in the code. Defaults are the
// member initialisers: a missing key leaves the member as constructed.
#include <string_view>
#include <tuple>
#include <type_traits>

namespace ls {

template <class Owner, class Member>
struct Field {
  std::string_view name;
  Member Owner::*member;
  using owner_type = Owner;
  using member_type = Member;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member};
}

/// True for types that declare their fields with LS_FIELDS / LS_FIELDS_DERIVED.
template <class T>
concept Described = requires {
  T::lsFields();
};

/// Calls f(field) for every declared field of T, in declaration order.
template <Described T, class F>
constexpr void forEachField(F&& f) {
  std::apply([&](auto const&... fs) { (f(fs), ...); }, T::lsFields());
}

}  // namespace ls

// --- macro plumbing: LS_FIELDS(Type, a, b, c) -> std::tuple(ls::field("a", &Type::a), ...)
#define LS_FIELD_ONE_(T, m) ::ls::field(#m, &T::m)
#define LS_FE_1(T, a) LS_FIELD_ONE_(T, a)
#define LS_FE_2(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_1(T, __VA_ARGS__)
#define LS_FE_3(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_2(T, __VA_ARGS__)
#define LS_FE_4(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_3(T, __VA_ARGS__)
#define LS_FE_5(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_4(T, __VA_ARGS__)
#define LS_FE_6(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_5(T, __VA_ARGS__)
#define LS_FE_7(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_6(T, __VA_ARGS__)
#define LS_FE_8(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_7(T, __VA_ARGS__)
#define LS_FE_9(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_8(T, __VA_ARGS__)
#define LS_FE_10(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_9(T, __VA_ARGS__)
#define LS_FE_11(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_10(T, __VA_ARGS__)
#define LS_FE_12(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_11(T, __VA_ARGS__)
#define LS_FE_13(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_12(T, __VA_ARGS__)
#define LS_FE_14(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_13(T, __VA_ARGS__)
#define LS_FE_15(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_14(T, __VA_ARGS__)
#define LS_FE_16(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_15(T, __VA_ARGS__)
#define LS_FE_17(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_16(T, __VA_ARGS__)
#define LS_FE_18(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_17(T, __VA_ARGS__)
#define LS_FE_19(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_18(T, __VA_ARGS__)
#define LS_FE_20(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_19(T, __VA_ARGS__)
#define LS_FE_21(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_20(T, __VA_ARGS__)
#define LS_FE_22(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_21(T, __VA_ARGS__)
#define LS_FE_23(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_22(T, __VA_ARGS__)
#define LS_FE_24(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_23(T, __VA_ARGS__)
#define LS_FE_25(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_24(T, __VA_ARGS__)
#define LS_FE_26(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_25(T, __VA_ARGS__)
#define LS_FE_27(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_26(T, __VA_ARGS__)
#define LS_FE_28(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_27(T, __VA_ARGS__)
#define LS_FE_29(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_28(T, __VA_ARGS__)
#define LS_FE_30(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_29(T, __VA_ARGS__)
#define LS_FE_31(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_30(T, __VA_ARGS__)
#define LS_FE_32(T, a, ...) LS_FIELD_ONE_(T, a), LS_FE_31(T, __VA_ARGS__)
#define LS_FE_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, \
                    _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, N, ...)              \
  N
#define LS_FE_(T, ...)                                                                                     \
  LS_FE_PICK_(__VA_ARGS__, LS_FE_32, LS_FE_31, LS_FE_30, LS_FE_29, LS_FE_28, LS_FE_27, LS_FE_26, LS_FE_25, \
              LS_FE_24, LS_FE_23, LS_FE_22, LS_FE_21, LS_FE_20, LS_FE_19, LS_FE_18, LS_FE_17, LS_FE_16,    \
              LS_FE_15, LS_FE_14, LS_FE_13, LS_FE_12, LS_FE_11, LS_FE_10, LS_FE_9, LS_FE_8, LS_FE_7,       \
              LS_FE_6, LS_FE_5, LS_FE_4, LS_FE_3, LS_FE_2, LS_FE_1)                                        \
  (T, __VA_ARGS__)

/// Declares the fields of T (at most 32), in order. Place inside the class body.
#define LS_FIELDS(T, ...)                      \
  static constexpr auto lsFields() {           \
    return std::tuple(LS_FE_(T, __VA_ARGS__)); \
  }

/// Declares the fields of T after those of its base B.
#define LS_FIELDS_DERIVED(T, B, ...)                                          \
  static constexpr auto lsFields() {                                          \
    return std::tuple_cat(B::lsFields(), std::tuple(LS_FE_(T, __VA_ARGS__))); \
  }

/// A derived type that adds no fields of its own.
#define LS_FIELDS_SAME_AS(B)         \
  static constexpr auto lsFields() { \
    return B::lsFields();            \
  }
