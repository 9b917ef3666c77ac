#pragma once
// Images that belong to one of the user's documents, kept as plain files in
// (data dir)/assets/images/(document id)/. A document's text names each image
// by the relative path "assets/" + file name. The front end's commands
// (#115 to #121) and the byte operations that imports, LaTeX compilation and
// Word documents use sit here.
//
// Checks of an operation that takes a relative path run in this order:
// document id, relative path, data directory, file name; the first failing
// check gives the message.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace stories_db::document_assets {

// One listed image; written with the keys name and relative_path.
struct DocumentAssetItem {
  std::string name;
  std::string relative_path;  // "assets/" + name
};

void write_json(std::string& out, const DocumentAssetItem& v);

// The check of every document id before it becomes a path:
// utils::path_security::is_safe_path_component, else "Invalid document id"
// (an empty id, ".", one holding "..", "/" or a backslash, a control or
// bidirectional character, or more than 255 bytes).
platform::Result<void> validate_document_id(std::string_view document_id);

// The document's image folder (not created). Errors: "Invalid document id",
// "App data directory not set".
platform::Result<std::filesystem::path> document_assets_dir(std::string_view document_id);

// Backslashes become "/", leading "/" go; the rest must be non-empty, free of
// ".." and begin with "assets/". Answers that normalised form, or "Invalid
// relative path; must be like assets/filename.png".
platform::Result<std::string> validate_relative_path(std::string_view relative_path);

// Keeps ASCII letters, ASCII digits, "-" and "."; every other character
// (also "_", a blank, each non-ASCII character) becomes one "_", and so does
// a "." right after a ".", so a cleaned name never holds "..".
std::string sanitize_filename(std::string_view name);

// The first name for `cleaned_name` in `folder` at which nothing is found:
// the name itself, then stem_2.ext, stem_3.ext, ... (the stem is the name
// without its last extension; a name starting with its only dot is all stem;
// "file" when there is none, as for "." and ".."). Creates nothing. Gives
// up after 100,000 names, answering the last one tried.
struct AssetDestination {
  std::string name;
  std::filesystem::path path;
};
AssetDestination available_asset_destination(const std::filesystem::path& folder, std::string_view cleaned_name);

// Writes the bytes as a new image of the document under the cleaned name, or
// the next free numbered one, and answers "assets/" + that name. The file is
// created exclusively, so two writers of one name at once get two files and
// no existing file (nor a link's target) is ever overwritten; a file whose
// write fails is removed (the folder stays). After 100,000 taken names the
// save fails with "File exists". Errors: those of document_assets_dir, "Failed to
// create assets dir: {cause}", "Failed to write asset: {cause}".
platform::Result<std::string> save_document_asset_bytes(std::string_view document_id, std::string_view requested_name,
                                                        std::string_view bytes);

// The whole file. Errors: "Invalid document id", "Invalid relative path; must
// be like assets/filename.png", "App data directory not set", "Invalid asset
// path", "Failed to read asset: {cause}" (also for a missing file).
platform::Result<std::string> read_document_asset_bytes(std::string_view document_id, std::string_view relative_path);

// Copies every image of the document into `destination`/assets, replacing
// files of the same name; a name with "_" is also copied under the name with
// "-" for every "_", unless something already stands there. A document
// without images copies nothing and creates nothing. Errors: those of
// document_assets_dir, "Failed to create assets dir: {cause}", "Failed to
// read assets: {cause}", "Failed to read entry: {cause}", "Failed to copy
// {quoted source}: {cause}", "Failed to copy asset alias {quoted alias}: {cause}".
platform::Result<void> copy_document_assets_to(std::string_view document_id, const std::filesystem::path& destination);

// Decodes the bytes as an image (PNG, JPEG, GIF, BMP, TIFF, recognised by
// content) and puts it on the system clipboard. Errors: "decode image:
// {cause}", "clipboard: {cause}", "clipboard write: {cause}".
platform::Result<void> set_clipboard_image_bytes(std::string_view bytes);

// ------------------------------------------------------------ commands

// #115: the document's images sorted by name in byte order.
platform::Result<std::vector<DocumentAssetItem>> list_document_assets(std::string document_id);
// #116: copies an image the user picked (checked as a picked image first).
platform::Result<std::string> save_document_asset(std::string document_id, std::string source_path);
// #117: saves base64 data (white space at both ends ignored).
platform::Result<std::string> save_document_asset_base64(std::string document_id, std::string requested_name,
                                                         std::string base64_data);
// #118: removes the image; nothing there is no error.
platform::Result<void> delete_document_asset(std::string document_id, std::string relative_path);
// #119.
platform::Result<std::string> read_document_asset_as_base64(std::string document_id, std::string relative_path);
// #120 and #121.
platform::Result<void> copy_document_asset_image_to_clipboard(std::string document_id, std::string relative_path);
platform::Result<void> copy_image_base64_to_clipboard(std::string base64_data);

}  // namespace stories_db::document_assets
