#pragma once
// The first-run commands: finishing an interrupted seeding, and the template
// folders waiting for their import.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "cold_start/libraries.h"

namespace commands {

using ::cold_start::libraries::resume_first_run_seeding;
using ::cold_start::libraries::get_pending_cold_start_imports;

}  // namespace commands
