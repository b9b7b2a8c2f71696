#pragma once
// Upper case for the languages the game's texts come in: ASCII, Latin-1, Latin Extended-A and
// the Vietnamese letters of Latin Extended Additional; other characters stay as they are.
#include <string>
#include <string_view>

namespace longshot::detail {

std::string toUpper(std::string_view utf8);

}  // namespace longshot::detail
