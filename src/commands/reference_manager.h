#pragma once
// The search for the folder in which a reference manager keeps its PDF
// attachments.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "library/reference_manager.h"

namespace commands {

using ::library::reference_manager::find_reference_manager_pdf_folder;

}  // namespace commands
