#include "ls/engine/input.hpp"

#include <algorithm>

#include "runtime_impl.hpp"

namespace ls {

void ScriptedInput::poll(InputFrame& frame) {
  if (!queued_.empty()) {
    frame = std::move(queued_.front());
    queued_.pop_front();
  } else {
    frame = steady_;
  }
  for (Key k : pendingKeys_) {
    frame.keysDown.push_back(k);
    frame.keysHeld.push_back(k);
  }
  pendingKeys_.clear();
  frame.scroll += pendingScroll_;
  pendingScroll_ = {};
}

namespace input {
namespace {
const InputFrame& cur() {
  return RuntimeAccess::impl().input;
}
}  // namespace

bool pointerDown() {
  return RuntimeAccess::impl().pointerDownThisFrame;
}
bool pointerUp() {
  return RuntimeAccess::impl().pointerUpThisFrame;
}
bool pointerHeld() {
  return cur().pointerHeld;
}
Vec2 pointerPosition() {
  return cur().pointerPosition;
}
int touchCount() {
  return static_cast<int>(cur().touches.size());
}
Touch touch(int index) {
  const auto& t = cur().touches;
  return index >= 0 && index < static_cast<int>(t.size()) ? t[static_cast<size_t>(index)] : Touch{};
}
bool keyDown(Key key) {
  const auto& k = cur().keysDown;
  return std::find(k.begin(), k.end(), key) != k.end();
}
bool keyHeld(Key key) {
  const auto& k = cur().keysHeld;
  return std::find(k.begin(), k.end(), key) != k.end();
}
float axis(std::string_view name) {
  auto& im = RuntimeAccess::impl();
  std::string key(name);
  if (auto it = im.axisOverrides.find(key); it != im.axisOverrides.end()) return it->second;
  if (auto it = im.input.axes.find(key); it != im.input.axes.end()) return it->second;
  return 0.f;
}
Vec2 scrollDelta() {
  return cur().scroll;
}
void setAxis(std::string_view name, float value) {
  RuntimeAccess::impl().axisOverrides[std::string(name)] = value;
}
}  // namespace input

}  // namespace ls
