#pragma once
// The demo document: while the user has no document at all, start-up
// creates "Demo" from the shipped documents/Demo.txt of the templates folder
// and copies its images into the document's image folder, so that the
// "assets/…" references of its text resolve. Every failure is reported on
// standard error; start-up never fails because of it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace app {
class AppHandle;
}

namespace cold_start::documents {

inline constexpr const char* kDemoTitle = "Demo";

// Creates the demo document when the document store is empty or cannot be
// listed. Always answers success.
platform::Result<void> ensure_cold_start_documents(const app::AppHandle& app);

// Copies the demo document's images: every file of the first shipped asset
// folder that holds any (P's folder/assets, P's folder/{stem}.assets,
// T/documents/assets, T/assets), else the files its text refers to as
// "assets/{name}", each name once. Only a bare file name is taken from a
// reference, so a reference cannot reach outside the asset folders. Answers
// how many files it copied.
platform::Result<std::uint32_t> copy_demo_document_assets(const std::filesystem::path& templates_root,
                                                          const std::filesystem::path& demo_text_path,
                                                          std::string_view text, const std::string& document_id);

// Copies one file into the document's image folder under its own name.
platform::Result<void> copy_demo_asset_file(const std::filesystem::path& source, const std::string& document_id);

}  // namespace cold_start::documents
