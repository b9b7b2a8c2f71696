// The runner bot: route planning (cover list, or the least-seen way over a grid) and steering.
#include "ls/bots/runner_bot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <queue>

#include "ls/anim/timeline.hpp"
#include "ls/battle/ai_sniper.hpp"
#include "ls/battle/base_runner.hpp"
#include "ls/battle/battle_manager.hpp"
#include "ls/battle/trigger_box.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/random.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/nav/world.hpp"
#include "ls/physics/world.hpp"

namespace longshot {

namespace {

ls::Vec3 flat(ls::Vec3 v) {
  return {v.x, 0, v.z};
}

/// True while a timeline of the level still moves scenery (the bridge lowering into place).
bool sceneryMoving() {
  for (ls::anim::TimelinePlayer* t : ls::findComponents<ls::anim::TimelinePlayer>())
    if (t->isPlaying()) return true;
  return false;
}

ls::Vec3 finishPoint() {
  for (TriggerBox* finish : ls::findComponents<TriggerBox>()) return finish->object().position();
  return {};
}

/// Cells of the least-seen search, one unit apart over the mesh's extent.
struct Grid {
  static constexpr float kCell = 1.0f;
  float x0 = 0, z0 = 0;
  int w = 0, h = 0;
  std::vector<float> y;       // surface height; NaN off the mesh
  std::vector<uint8_t> seen;  // the sniper's sight line reaches a body standing there
  int index(int i, int j) const { return j * w + i; }
  ls::Vec3 at(int i, int j) const { return {x0 + i * kCell, y[size_t(index(i, j))], z0 + j * kCell}; }
  bool walkable(int i, int j) const {
    return i >= 0 && j >= 0 && i < w && j < h && !std::isnan(y[size_t(index(i, j))]);
  }
};

/// The nearest hit on the ray that is not a runner body (bodies move; the grid is the level's).
std::optional<ls::physics::RaycastHit> sceneryHit(ls::Vec3 from, ls::Vec3 dir, float range) {
  for (auto& hit : ls::physics::raycastAll(from, dir, range))
    if (!hit.object || !hit.object->getComponent<BaseRunner>()) return hit;
  return std::nullopt;
}

Grid buildGrid(ls::nav::NavWorld& nav, ls::Vec3 post) {
  Grid g;
  const auto tris = nav.debugTriangles();
  if (tris.empty()) return g;
  float minX = tris[0].x, maxX = minX, minZ = tris[0].z, maxZ = minZ;
  for (const ls::Vec3& v : tris) {
    minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
    minZ = std::min(minZ, v.z), maxZ = std::max(maxZ, v.z);
  }
  g.x0 = std::floor(minX), g.z0 = std::floor(minZ);
  g.w = int((maxX - g.x0) / Grid::kCell) + 1;
  g.h = int((maxZ - g.z0) / Grid::kCell) + 1;
  g.y.assign(size_t(g.w) * size_t(g.h), std::numeric_limits<float>::quiet_NaN());
  g.seen.assign(size_t(g.w) * size_t(g.h), 0);
  for (int j = 0; j < g.h; ++j)
    for (int i = 0; i < g.w; ++i) {
      const ls::Vec3 probe{g.x0 + i * Grid::kCell, 8.f, g.z0 + j * Grid::kCell};
      // Look from above for the highest surface under the cell.
      auto hit = sceneryHit(probe, {0, -1, 0}, 20.f);
      if (!hit) continue;
      auto onMesh = nav.samplePosition(hit->point, 0.3f);
      if (!onMesh || std::fabs(onMesh->position.x - probe.x) > 0.3f ||
          std::fabs(onMesh->position.z - probe.z) > 0.3f)
        continue;
      const ls::Vec3 p = onMesh->position;
      g.y[size_t(g.index(i, j))] = p.y;
      const float d = ls::distance(post, p);
      auto sight = sceneryHit(post, (p - post).normalized(), d + 1.f);
      // Seen when nothing stands between the post and the point (a body would be hit there).
      g.seen[size_t(g.index(i, j))] = !sight || sight->distance >= d - 0.15f;
    }
  return g;
}

/// The cells from `from` to `to` of least cost; empty when there is no way.
std::vector<ls::Vec3> leastSeenPath(const Grid& g, ls::nav::NavWorld& nav, ls::Vec3 from, ls::Vec3 to,
                                    float sightCost) {
  auto cellOf = [&](ls::Vec3 p, int& i, int& j) {
    i = int(std::lround((p.x - g.x0) / Grid::kCell));
    j = int(std::lround((p.z - g.z0) / Grid::kCell));
  };
  int si, sj, ti, tj;
  cellOf(from, si, sj);
  cellOf(to, ti, tj);
  std::vector<float> cost(g.y.size(), std::numeric_limits<float>::infinity());
  std::vector<int> prev(g.y.size(), -1);
  using Item = std::pair<float, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  if (!g.walkable(si, sj)) return {};
  cost[size_t(g.index(si, sj))] = 0;
  open.push({0, g.index(si, sj)});
  const int di[8] = {1, -1, 0, 0, 1, 1, -1, -1}, dj[8] = {0, 0, 1, -1, 1, -1, 1, -1};
  int best = -1;
  float bestEnd = std::numeric_limits<float>::infinity();
  while (!open.empty()) {
    auto [c, idx] = open.top();
    open.pop();
    if (c > cost[size_t(idx)]) continue;
    const int i = idx % g.w, j = idx / g.w;
    if (std::abs(i - ti) <= 1 && std::abs(j - tj) <= 1) {
      best = idx;
      bestEnd = c;
      break;
    }
    for (int k = 0; k < 8; ++k) {
      const int ni = i + di[k], nj = j + dj[k];
      if (!g.walkable(ni, nj)) continue;
      const ls::Vec3 a = g.at(i, j), b = g.at(ni, nj);
      if (std::fabs(a.y - b.y) > 0.45f) continue;
      // The step between the cells must stay on the mesh (no corner cut through an obstacle).
      const ls::Vec3 mid = (a + b) * 0.5f;
      auto m = nav.samplePosition(mid, 0.25f);
      if (!m || ls::distance(flat(m->position), flat(mid)) > 0.1f) continue;
      const float len = ls::distance(a, b);
      const float seen = 0.5f * (g.seen[size_t(idx)] + g.seen[size_t(g.index(ni, nj))]);
      const float nc = c + len * (1.f + sightCost * seen);
      const int nidx = g.index(ni, nj);
      if (nc < cost[size_t(nidx)]) {
        cost[size_t(nidx)] = nc;
        prev[size_t(nidx)] = idx;
        open.push({nc, nidx});
      }
    }
  }
  (void)bestEnd;
  std::vector<ls::Vec3> path;
  for (int idx = best; idx >= 0; idx = prev[size_t(idx)]) path.push_back(g.at(idx % g.w, idx / g.w));
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

void RunnerBot::onStart() {
  Plan();
  hold_ = -1;
  // A sight grid taken while scenery still moves holds shadows that go away (and cells under a
  // raised bridge that are not yet walkable): plan again from where the body is once it rests.
  settled_ = route != Route::LeastSeen || !sceneryMoving();
}

void RunnerBot::Plan() {
  route_.clear();
  stopAt_.clear();
  if (route == Route::LeastSeen)
    PlanLeastSeen();
  else
    PlanCovers();
  next_ = 0;
  PlanLeg();
}

void RunnerBot::PlanCovers() {
  if (BattleManager* bm = BattleManager::Instance())
    for (const auto& c : bm->covers)
      if (c) {
        route_.push_back(c->position());
        stopAt_.push_back(true);
      }
  route_.push_back(finishPoint());
  stopAt_.push_back(false);
}

void RunnerBot::PlanLeastSeen() {
  BattleManager* bm = BattleManager::Instance();
  BaseRunner* body = BaseRunner::Instance();
  ls::nav::NavWorld* nav = ls::nav::world();
  if (!bm || !body || !nav || !bm->SniperAI) return PlanCovers();
  const Grid grid = buildGrid(*nav, bm->SniperAI->position());
  const std::vector<ls::Vec3> cells =
      leastSeenPath(grid, *nav, body->object().position(), finishPoint(), sightCost);
  if (cells.empty()) return PlanCovers();
  // Every third cell, and every cell where the route's view changes, is a route point.
  for (size_t k = 1; k < cells.size(); ++k) {
    if (k % 3 == 0 || k + 1 == cells.size()) {
      route_.push_back(cells[k]);
      stopAt_.push_back(false);
    }
  }
  route_.push_back(finishPoint());
  stopAt_.push_back(false);
}

void RunnerBot::PlanLeg() {
  corners_.clear();
  corner_ = 0;
  BaseRunner* body = BaseRunner::Instance();
  if (!body || next_ >= route_.size()) return;
  if (ls::nav::NavWorld* nav = ls::nav::world())
    corners_ = nav->findPath(body->object().position(), route_[next_]).corners;
  if (corners_.empty()) corners_.push_back(route_[next_]);
}

float RunnerBot::Reach() const {
  // At a low frame rate the body runs further than `reach` between two steering steps: it would
  // pace back and forth across a point it can never come close enough to.
  const BaseRunner* body = BaseRunner::Instance();
  return std::max(reach, body ? body->speed * ls::Time::deltaTime() : 0.f);
}

ls::Vec3 RunnerBot::SteerDirection() {
  BaseRunner* body = BaseRunner::Instance();
  const ls::Vec3 at = body->object().position();
  while (corner_ + 1 < corners_.size() && flat(corners_[corner_] - at).magnitude() < Reach()) ++corner_;
  return flat(corners_[corner_] - at).normalized();
}

void RunnerBot::onFrame() {
  BattleManager* bm = BattleManager::Instance();
  BaseRunner* body = BaseRunner::Instance();
  if (!bm || !body || bm->gameOver() || next_ >= route_.size()) {
    if (thumb_.Touching()) Stop();
    return;
  }
  if (!settled_) {
    if (sceneryMoving()) return;
    settled_ = true;
    Plan();
  }
  if (hold_ >= 0) {
    hold_ -= ls::Time::deltaTime();
    if (hold_ >= 0) return;
    PlanLeg();
  }
  const ls::Vec3 at = body->object().position();
  if (flat(route_[next_] - at).magnitude() < Reach()) {
    const bool stop = stopAt_[next_];
    ++next_;
    if (stop) {
      Stop();
      hold_ = ls::random::range(minHold, minHold + 0.5f);
      return;
    }
    PlanLeg();
    if (next_ >= route_.size()) return;
  }
  const ls::Vec3 dir = SteerDirection();
  if (dir.sqrMagnitude() == 0) return;
  Steer(dir);
}

void RunnerBot::Steer(ls::Vec3 direction) {
  BaseRunner* body = BaseRunner::Instance();
  if (input == Input::Calls) {
    body->JoyStickMove(body->SteeringPoint(direction));
    return;
  }
  thumb_.pointer = pointer;
  thumb_.dragPixels = dragPixels;
  thumb_.DragTowards(direction);
}

void RunnerBot::Stop() {
  if (input == Input::Calls) {
    if (BaseRunner* body = BaseRunner::Instance()) body->SetState_Idle();
    return;
  }
  thumb_.Release();
}

}  // namespace longshot
