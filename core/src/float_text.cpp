// Shortest round-trip float text. The digits come from the C library's %e at increasing
// precision until strtod reads the value back: both are correctly rounded on every C library
// the game runs on (glibc, musl in the browser), so the digits agree; the layout around them is
// ours, so the bytes agree too.
#include "ls/core/float_text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ls::text {

namespace {

/// Lays out the significant digits (no leading or trailing zeros) of a value whose first digit
/// stands for 10^exponent.
std::string layout(bool negative, std::string_view digits, int exponent) {
  std::string out;
  if (negative) out += '-';
  const int k = int(digits.size());
  const int n = exponent + 1;  // where the decimal point goes, counted from the first digit
  if (k <= n && n <= 21) {
    out.append(digits);
    out.append(size_t(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits.substr(0, size_t(n)));
    out += '.';
    out.append(digits.substr(size_t(n)));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(size_t(-n), '0');
    out.append(digits);
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits.substr(1));
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(std::abs(exponent));
  }
  return out;
}

template <class T>
std::string shortest(T v, int maxDigits) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[48];
  for (int digits = 1;; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, double(v));
    const T back = sizeof(T) == sizeof(float) ? T(std::strtof(buf, nullptr)) : T(std::strtod(buf, nullptr));
    if (back == v || digits >= maxDigits) break;
  }
  // buf is "[-]d[.ddd]e(+|-)xx".
  std::string_view s(buf);
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  const size_t e = s.find('e');
  std::string mantissa;
  for (char c : s.substr(0, e))
    if (c != '.') mantissa += c;
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  const int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  return layout(negative, mantissa, exponent);
}

/// True when the text is a JSON number; `nonZero` tells whether any digit of it is not 0.
bool jsonNumber(std::string_view t, bool& nonZero) {
  size_t i = 0;
  nonZero = false;
  auto digits = [&] {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else {
    if (!digits()) return false;
    nonZero = true;  // a first digit 1-9
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    const size_t from = i;
    if (!digits()) return false;
    for (size_t j = from; j < i; ++j) nonZero = nonZero || t[j] != '0';
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

template <class T>
std::optional<T> parse(std::string_view text) {
  bool nonZero = false;
  if (!jsonNumber(text, nonZero)) return std::nullopt;
  // strtod needs a terminated copy; the grammar above leaves it nothing to stop early on, so a
  // locale whose decimal point is not '.' shows as text left over and fails the parse.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const T v =
      sizeof(T) == sizeof(float) ? T(std::strtof(copy.c_str(), &end)) : T(std::strtod(copy.c_str(), &end));
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  if (std::isinf(v) || (v == 0 && nonZero)) return std::nullopt;
  return v;
}

}  // namespace

std::string formatDouble(double v) {
  return shortest(v, 17);
}

std::string formatFloat(float v) {
  return shortest(v, 9);
}

std::optional<double> parseDouble(std::string_view text) {
  return parse<double>(text);
}

std::optional<float> parseFloat(std::string_view text) {
  return parse<float>(text);
}

}  // namespace ls::text
