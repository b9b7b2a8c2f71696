#pragma once
// Key-value preferences (int, float, text), persisted as JSON in the user's data folder
// (prefs.json under RuntimeOptions::dataDir). Writes are atomic (temp file, fsync, rename);
// a corrupt file is reported once and ignored, so the defaults apply.
//
// Bad data is reported with one log line per key and run, and never stops a read or a save:
//  - a stored number outside the range asked for (an int of 2^40, a float of 1e300) reads as
//    the fallback; a value of another type reads as the fallback without a report;
//  - text that is not valid UTF-8 is stored with U+FFFD in place of each bad sequence;
//  - a key that is not valid UTF-8 is not stored.
#include <string>
#include <string_view>

namespace ls::prefs {

int getInt(std::string_view key, int fallback = 0);
float getFloat(std::string_view key, float fallback = 0.f);
std::string getString(std::string_view key, std::string_view fallback = {});
bool hasKey(std::string_view key);
void setInt(std::string_view key, int value);
void setFloat(std::string_view key, float value);
void setString(std::string_view key, std::string_view value);
void deleteKey(std::string_view key);
void deleteAll();
/// Writes the file now (also done when the runtime shuts down). False if the write failed.
bool save();
/// Path of the preferences file.
std::string filePath();
/// The user's data folder: RuntimeOptions::dataDir, else $XDG_DATA_HOME/longshot, else
/// ~/.local/share/longshot. Other files of the game that belong to the user live there too.
std::string dataFolder();

}  // namespace ls::prefs
