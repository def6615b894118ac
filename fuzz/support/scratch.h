// A door directory of a fuzz target's own with a scripted machine on it: made at the first
// input, kept for every later one, removed when the target ends.
#pragma once

#include "support/harness.h"

#include "hw/scripted/scripted_machine.h"

namespace fuzz {

struct Scratch {
    harness::DoorDir dir;
    hw::scripted::ScriptedMachine machine{dir.path()};
};

} // namespace fuzz
