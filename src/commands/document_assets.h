#pragma once
// The document-image commands.
// Each command is the module function itself: its parameters are the
// command's decoded arguments and its result the answer.

#include "stories_db/document_assets.h"

namespace commands {

using ::stories_db::document_assets::list_document_assets;
using ::stories_db::document_assets::save_document_asset;
using ::stories_db::document_assets::save_document_asset_base64;
using ::stories_db::document_assets::delete_document_asset;
using ::stories_db::document_assets::read_document_asset_as_base64;
using ::stories_db::document_assets::copy_document_asset_image_to_clipboard;
using ::stories_db::document_assets::copy_image_base64_to_clipboard;

}  // namespace commands
