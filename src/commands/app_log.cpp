#include "commands/app_log.h"

#include "platform/text.h"
#include "app/app_log.h"

namespace commands {

platform::Result<void> write_app_log(std::string message) {
  // app_log itself turns line feeds into spaces.
  app::app_log::app_log(platform::text::trim_end(message));
  return {};
}

}  // namespace commands
