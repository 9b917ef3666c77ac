#pragma once
// The grammar-check commands.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "writing_assistant/writing_assistant.h"

namespace commands {

using ::writing_assistant::cancel_gec_check;
using ::writing_assistant::gec_check_paragraph;

}  // namespace commands
