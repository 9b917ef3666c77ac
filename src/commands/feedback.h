#pragma once
// The feedback commands: what a report can carry, and sending it.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "feedback/feedback.h"
#include "feedback/logs.h"

namespace commands {

using ::feedback::submit_feedback_via_backend;
using ::feedback::get_feedback_logs;

}  // namespace commands
