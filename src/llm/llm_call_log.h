#pragma once
// The front end's own record of its language-model calls: one line per call
// in a day file per call site under llm_calls, and a dump of a request's
// messages to standard error for a developer watching the console.

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace llm {

// The folder of the call logs, directly in the application data directory.
inline constexpr const char* kLlmCallsDir = "llm_calls";

// The call site as a folder name: ASCII letters and digits stay, every other
// character (not byte) becomes "_". Stored logs rely on this mapping.
std::string safe_call_site_name(std::string_view call_site);

// Appends the payload, trailing white space removed, and one line feed to
// llm_calls/{safe call site}/{local date}.json in one write; answers that
// file's path. Errors: "App data directory not set",
// "call_site must not be empty", "Failed to create llm_calls dir: {cause}",
// "Failed to open LLM log file: {cause}", "Failed to write LLM log: {cause}".
platform::Result<std::string> write_llm_call_log(std::string call_site, std::string payload);

struct DebugChatMessage {
  static constexpr std::string_view kRecordName = "DebugChatMessage";
  std::string role;
  std::string content;
};
platform::Result<DebugChatMessage> decode_json(const platform::json::Value& v, DebugChatMessage*);

// The dump of the messages on standard error, as one block.
std::string debug_messages_text(const std::vector<DebugChatMessage>& messages);

// Writes debug_messages_text to standard error; nothing goes to the log.
platform::Result<void> debug_log_llm_messages(std::vector<DebugChatMessage> messages);

}  // namespace llm
