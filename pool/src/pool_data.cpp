// Pool-data assets: parsing with bounded counts, the file loader and the content-field codec.
#include <fstream>
#include <sstream>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/resources.hpp"
#include "pool_data.hpp"

namespace longshot {

// Turns pool-data JSON into pools, and maps such assets to and from content fields. The file
// loader reads the text, parses it and hands the result to parsePoolData, which checks from the
// outside in and loads each named template as it goes. The first malformed entry drops the whole
// result, groups already built included, while a template that fails to load costs only its own
// pool. The codec goes through the resource layer by path, so it sees a failed load only as null.
std::shared_ptr<SerializedPoolData> parsePoolData(const ls::json::Json& j, std::string& error) {
  auto fail = [&](std::string why) -> std::shared_ptr<SerializedPoolData> {
    error = std::move(why);
    return nullptr;
  };
  if (!j.is_object()) return fail("expected an object with \"poolGroups\"");
  auto data = std::make_shared<SerializedPoolData>();
  auto groups = j.find("poolGroups");
  // A missing or null list is a valid asset without pools; only a wrong type is an error.
  if (groups == j.end() || groups->is_null()) return data;
  if (!groups->is_array()) return fail("\"poolGroups\" must be a list");
  if (groups->size() > kMaxPoolGroups)
    return fail("more than " + std::to_string(kMaxPoolGroups) + " pool groups");
  for (size_t g = 0; g < groups->size(); ++g) {
    const auto& gj = (*groups)[g];
    const std::string where = "poolGroups[" + std::to_string(g) + "]";
    if (!gj.is_object()) return fail(where + " must be an object");
    PoolGroup group;
    if (auto n = gj.find("name"); n != gj.end() && !n->is_null()) {
      if (!n->is_string()) return fail(where + ".name must be a text");
      group.name = n->get<std::string>();
    }
    auto pools = gj.find("pools");
    if (pools != gj.end() && !pools->is_null()) {
      if (!pools->is_array()) return fail(where + ".pools must be a list");
      if (pools->size() > kMaxPoolsPerGroup)
        return fail(where + " has more than " + std::to_string(kMaxPoolsPerGroup) + " pools");
      for (size_t i = 0; i < pools->size(); ++i) {
        const auto& pj = (*pools)[i];
        const std::string at = where + ".pools[" + std::to_string(i) + "]";
        if (!pj.is_object()) return fail(at + " must be an object");
        // Used when the key is absent. An explicit null is an error here, unlike for name, pools
        // and template, because it is not an integer.
        int32_t size = 10;
        if (auto s = pj.find("initialPoolsize"); s != pj.end()) {
          if (!s->is_number_integer()) return fail(at + ".initialPoolsize must be a whole number");
          // The bound is tested in 64 bits, before narrowing: 4294967300 would otherwise become 4.
          // Negatives collapse to -1, so -7 gives -1 and InitPool makes no copies in advance.
          const int64_t v = s->get<int64_t>();
          if (v > kMaxInitialPoolsize)
            return fail(at + ".initialPoolsize is above " + std::to_string(kMaxInitialPoolsize));
          size = static_cast<int32_t>(std::max<int64_t>(v, -1));
        }
        std::shared_ptr<ls::Template> tpl;
        if (auto t = pj.find("template"); t != pj.end() && !t->is_null()) {
          if (!t->is_string()) return fail(at + ".template must be a resource path");
          // A template that does not load leaves the entry without one: it is skipped at
          // registration (the resource layer has logged why).
          tpl = ls::resources::load<ls::Template>(t->get<std::string>());
        }
        // The pool takes over the template reference, which keeps the template loaded after this
        // loop ends.
        group.pools.emplace_back(std::move(tpl), size);
      }
    }
    data->poolGroups.push_back(std::move(group));
  }
  return data;
}

std::shared_ptr<SerializedPoolData> loadPoolDataFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    ls::log::warning("pool data " + file + " could not be read");
    return nullptr;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string why;
  // Bad syntax comes back as a discarded value, which is caught here so that the log carries the
  // parser's reason.
  auto j = ls::json::parse(ss.str(), &why);
  if (j.is_discarded()) {
    ls::log::error("pool data " + file + " is not valid JSON: " + why);
    return nullptr;
  }
  std::string error;
  auto data = parsePoolData(j, error);
  if (!data) ls::log::error("pool data " + file + ": " + error);
  return data;
}

}  // namespace longshot

namespace ls::json {

// An asset whose path is empty is written as null, so it reads back as no asset.
void Codec<std::shared_ptr<longshot::SerializedPoolData>>::write(
    Json& out, const std::shared_ptr<longshot::SerializedPoolData>& d) {
  if (d && !d->path().empty())
    out = d->path();
  else
    out = nullptr;
}

bool Codec<std::shared_ptr<longshot::SerializedPoolData>>::read(
    const Json& in, std::shared_ptr<longshot::SerializedPoolData>& d, ReadContext& ctx) {
  // Clearing first makes each failure below leave the field null instead of holding its earlier
  // asset.
  d.reset();
  if (in.is_null()) return true;
  if (!in.is_string()) return ctx.fail("expected a pool-data resource path or null");
  d = resources::load<longshot::SerializedPoolData>(in.get<std::string>());
  if (!d) return ctx.fail("no pool data '" + in.get<std::string>() + "'");
  return true;
}

}  // namespace ls::json
