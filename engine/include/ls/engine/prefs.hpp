#pragma once
// Key-value preferences (int, float, text), persisted as JSON in the user's data folder
// (prefs.json under RuntimeOptions::dataDir). Writes are atomic (temp file, fsync, rename);
// a corrupt file is reported once and ignored, so the defaults apply.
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

}  // namespace ls::prefs
