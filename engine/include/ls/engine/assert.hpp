#pragma once
// The project's assert lives in core (the server and the wire use it too); engine code keeps
// including it from here.
#include "ls/core/assert.hpp"
