#pragma once
// Floating-point numbers as decimal text: the one formatter and parser of the project, so that
// a number written on one machine is the same bytes on every other and reads back as the same
// value (the browser build's standard library has no floating-point to_chars/from_chars, and
// printf's %g differs between C libraries in its exponent and its choice of form).
//
// Text form, as JavaScript's Number.prototype.toString writes it: the fewest significant digits
// that read back as the same value, plain decimal while the point sits from 6 places before
// the first digit to 21 after it ("0.000001", "1.5", "123000"), otherwise one digit, the rest
// after a point and an exponent ("1e+21", "1.5e-7"). Negative zero is "-0"; the parser reads
// what JSON calls a number, nothing before or after it.
#include <optional>
#include <string>
#include <string_view>

namespace ls::text {

/// The shortest text that parseDouble reads back as exactly `v`; "nan", "inf", "-inf" for the
/// values JSON cannot hold (writers decide what to put instead).
std::string formatDouble(double v);
/// The same for a float: the fewest digits that read back as this float ("0.1", not the
/// seventeen digits of the double nearest to it).
std::string formatFloat(float v);

/// The value of a JSON number text (optional '-', digits without a leading zero, an optional
/// fraction and exponent), the whole text and nothing else; nullopt for other text and for a
/// value beyond the type's range (overflow, or a non-zero number that would read as zero).
/// Denormal results are kept.
std::optional<double> parseDouble(std::string_view text);
std::optional<float> parseFloat(std::string_view text);

}  // namespace ls::text
