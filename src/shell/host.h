#pragma once
// The hosts' common base: the event and directory interface of app/events.h
// with the user's folders resolved by the desktop's conventions (see
// shell::context).

#include <filesystem>

#include "app/events.h"
#include "platform/result.h"

namespace shell {

using ::app::AppHandle;
using ::app::Channel;

class Host : public ::app::Host {
 public:
  platform::Result<std::filesystem::path> home_dir() const override;
  platform::Result<std::filesystem::path> documents_dir() const override;
  platform::Result<std::filesystem::path> desktop_dir() const override;
};

}  // namespace shell
