// Registration of the toolkit's components, methods and resource loaders.
#include "ls/uikit/uikit.hpp"

#include <cstdio>

#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "ls/uikit/controls.hpp"
#include "ls/uikit/label.hpp"
#include "ls/uikit/layout.hpp"
#include "ls/uikit/scroll.hpp"
#include "ls/uikit/sound.hpp"
#include "ls/uikit/sprite.hpp"
#include "ls/uikit/tween.hpp"

namespace ls::ui {

namespace {
/// Reads a whole file of at most `limit` bytes.
bool readFile(const std::string& path, size_t limit, std::string& out) {
  // Binary mode delivers the bytes unchanged, which font data needs and which keeps the size check
  // exact on platforms that translate line endings.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    // Checked after the append, so `out` can exceed `limit` by up to one buffer (65536 bytes)
    // before reading stops. A file of exactly `limit` bytes is accepted.
    if (out.size() > limit) {
      ok = false;
      break;
    }
  }
  std::fclose(f);
  return ok;
}
}  // namespace

void registerComponents() {
  registerComponent<Panel>("Panel");
  registerComponent<Widget>("Widget");
  registerComponent<Sprite>("Sprite");
  registerComponent<Label>("Label");
  registerComponent<UiCollider>("UiCollider");
  registerComponent<UiCamera>("UiCamera");
  registerComponent<EventListener>("EventListener");
  registerComponent<Button>("Button");
  registerComponent<Toggle>("Toggle");
  registerComponent<Slider>("Slider");
  registerComponent<TouchPad>("TouchPad");
  registerComponent<UiRoot>("UiRoot");
  registerComponent<ScreenSpan>("ScreenSpan");
  registerComponent<Table>("Table");
  registerComponent<Anchor>("Anchor");
  registerComponent<SpringPanel>("SpringPanel");
  registerComponent<ScrollBar>("ScrollBar");
  registerComponent<ScrollView>("ScrollView");
  registerComponent<DragScrollView>("DragScrollView");
  registerComponent<TweenPosition>("TweenPosition");
  registerComponent<TweenScale>("TweenScale");
  registerComponent<TweenRotation>("TweenRotation");
  registerComponent<TweenAlpha>("TweenAlpha");
  registerComponent<PlayTween>("PlayTween");

  // Methods content files may name in callback lists.
  for (auto [name, fn] :
       {std::pair{"PlayForward", &Tween::playForward}, std::pair{"PlayReverse", &Tween::playReverse},
        std::pair{"ResetToBeginning", &Tween::resetToBeginning}}) {
    // Three methods times four tween types gives twelve entries, each keyed by the concrete type
    // name. A new tween type must be added here too before content files can call these methods on
    // it.
    for (const char* type : {"TweenPosition", "TweenScale", "TweenRotation", "TweenAlpha"})
      detail::registerMethodInvoker(type, name, [fn = fn](Component& c) {
        // The invoker receives a plain Component, so the cast checks the type at run time. A
        // component that is no Tween yields false and nothing is called.
        auto* t = dynamic_cast<Tween*>(&c);
        if (!t) return false;
        (t->*fn)();
        return true;
      });
  }
  registerMethod<ScrollView>("ResetPosition", &ScrollView::resetPosition);

  // Registered kinds come before plain text, so *.atlas.json files arrive here, not as text.
  resources::registerLoader(".atlas.json", [](const std::string& file) -> std::shared_ptr<Resource> {
    std::string text;
    // The limit is 4 MiB (4 * 2^20 = 4194304 bytes). A file that can't be opened or is too large
    // gives null without a log line; only a parse failure is logged.
    if (!readFile(file, 4u << 20, text)) return nullptr;
    std::string error;
    auto atlas = Atlas::parse(text, error);
    if (!atlas) log::warning("atlas '" + file + "': " + error);
    return atlas;
  });
  resources::registerLoader(".ttf", [](const std::string& file) -> std::shared_ptr<Resource> {
    std::string bytes;
    if (!readFile(file, 64u << 20, bytes)) return nullptr;
    return Font::fromBytes(std::move(bytes));
  });

  clearAtlasCache();
  clearFontCache();
  sound::reset();
  // Tested after the reset, so a default sink is installed whenever none is present at this point,
  // and an existing one stays.
  if (!sound::sink()) sound::setSink(std::make_shared<AudioSourceSink>());
  // Without a runtime no module is added. The second test keeps a repeated call from adding
  // another UiSystem.
  if (Runtime::exists() && !Runtime::get().module<UiSystem>())
    Runtime::get().addModule(std::make_shared<UiSystem>());
}

}  // namespace ls::ui
