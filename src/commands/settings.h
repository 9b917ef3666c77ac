#pragma once
// The settings commands over the user's config.json.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "settings/config.h"

namespace commands {

using ::settings::load_app_config_merged;
using ::settings::set_app_config;

}  // namespace commands
