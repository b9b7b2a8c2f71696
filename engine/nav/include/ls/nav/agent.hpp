#pragma once
// NavAgent moves its object over the navigation mesh, once per frame after every onFrame, or,
// with `moveInPhysicsSteps`, once per fixed physics step after every onPhysicsStep (motion that
// game code sets in ticks is then integrated in ticks, whatever the frame rate).
//
// Two ways to move, the last call wins:
//   setDestination(p)  a path to p is found at once and followed at `speed`, speeding up and
//                      braking at `acceleration`, cutting corners smoothly and turning the object
//                      towards its motion at `angularSpeed`. On arrival the path is cleared.
//   setVelocity(v)     the object slides along the mesh surface by v each second (its vertical
//                      part ignored) until the velocity is changed; no path and no turning. At a
//                      wall or an edge it slides along it or stops.
// The agent keeps its foot point on the mesh; the object stands `baseOffset` above it. Moving
// the object from outside places the agent at the mesh point nearest to where it was put.
// Without a mesh, or off the mesh, an agent does nothing.
#include <cstdint>
#include <memory>
#include <vector>

#include "ls/core/fields.hpp"
#include "ls/engine/object.hpp"

namespace ls::nav {

class NavWorld;

class NavAgent final : public Component {
 public:
  float speed = 3.5f;               // units per second along a path
  float acceleration = 8.f;         // units per second squared, speeding up and braking
  float angularSpeed = 120.f;       // degrees per second while following a path
  float stoppingDistance = 0;       // a path ends this far before its end point
  float radius = 0.5f;              // search width for placing the agent on the mesh
  float height = 2.f;               // search height for placing the agent on the mesh
  float baseOffset = 0;             // height of the object above its foot point on the mesh
  bool moveInPhysicsSteps = false;  // move in fixed steps instead of frames
  LS_FIELDS(NavAgent, speed, acceleration, angularSpeed, stoppingDistance, radius, height, baseOffset,
            moveInPhysicsSteps)

  NavAgent();
  NavAgent(const NavAgent& other);
  ~NavAgent() override;

  /// Finds a path to the mesh point nearest `point` and follows it; false (nothing changed)
  /// without a mesh, with the agent or the point off the mesh. An unreachable point gives a
  /// path to the nearest reachable one.
  bool setDestination(Vec3 point);
  Vec3 destination() const;
  bool hasPath() const;
  /// Distance left along the path; 0 without one.
  float remainingDistance() const;
  /// Drops the path and any set velocity: the agent stands still.
  void resetPath();

  Vec3 velocity() const;
  void setVelocity(Vec3 velocity);
  float currentSpeed() const { return velocity().magnitude(); }

  /// Teleports the agent to the mesh point nearest `point` (path and velocity cleared) and puts
  /// the object there; false, nothing moved, when no mesh point is near.
  bool warp(Vec3 point);
  /// True once the agent stands on the current mesh.
  bool isOnNavMesh() const;
  /// The agent's foot point on the mesh.
  Vec3 navPosition() const;
  /// The path ahead as points: the agent's foot point, the next corners of its corridor, and
  /// the destination; empty without a path (for the debug overlay).
  std::vector<Vec3> pathCorners() const;

  void onEnable() override;

  struct State;

 private:
  friend class NavWorld;
  void update(NavWorld& world, float dt);
  std::unique_ptr<State> s_;
};

}  // namespace ls::nav
