/*
 * Turns front-end call records into files on disk and text on standard error. A record passes
 * through three steps: the call site is mapped to a folder name, the folder is created when
 * absent, and the trimmed payload is appended to the file of the local day. Nothing is held
 * between calls, so each write opens and closes the file anew. The message dump takes a separate
 * path and touches no file.
 */
#include "llm/llm_call_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "vector_db/vector_db.h"

namespace llm {

namespace fs = std::filesystem;
using platform::err;
using platform::Result;
using platform::fs::os_error_text;

std::string safe_call_site_name(std::string_view call_site) {
  std::string out;
  for (platform::text::CodePoint c : platform::text::CodePoints(call_site)) {
    const char32_t cp = c.cp;
    // The tests name ASCII ranges outright, so no locale plays a part and no slash or dot can
    // reach the path: "chat/v1.é" becomes "chat_v1__".
    const bool keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    out += keep ? static_cast<char>(cp) : '_';
  }
  return out;
}

Result<std::string> write_llm_call_log(std::string call_site, std::string payload) {
  auto data = app::require_app_data_dir();
  if (!data) return data.take_error();
  const std::string name = safe_call_site_name(call_site);
  // Since every character yields one output character, the name is empty just when the call site
  // is; a call site of blanks passes as underscores.
  if (name.empty()) return err("call_site must not be empty");
  const fs::path dir = *data / kLlmCallsDir / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Failed to create llm_calls dir: " + os_error_text(ec));
  const fs::path file = dir / (platform::clock::local_format("%Y-%m-%d") + ".json");

  // O_APPEND makes the system place each write at the current end, so records from several openers
  // do not overwrite one another.
  const int fd = platform::fs::open_fd(file, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return err("Failed to open LLM log file: " + os_error_text(errno));
  // One write per record, so that a record lands whole at the end of the file.
  std::string record(platform::text::trim_end(payload));
  record += '\n';
  const int e = platform::fs::write_all(fd, record);
  ::close(fd);
  // The descriptor is closed before this check, so the failure path does not leak it.
  if (e != 0) return err("Failed to write LLM log: " + os_error_text(e));
  return platform::text::utf8_lossy(file.string());
}

Result<DebugChatMessage> decode_json(const platform::json::Value& v, DebugChatMessage*) {
  platform::json::RecordReader r("struct DebugChatMessage", {"role", "content"});
  VORELLE_TRY(r.read(v));
  DebugChatMessage m;
  VORELLE_TRY(r.required(0, m.role));
  VORELLE_TRY(r.required(1, m.content));
  return m;
}

std::string debug_messages_text(const std::vector<DebugChatMessage>& messages) {
  std::string out = "\n[AskWithContext] LLM messages (every message in full, as the back end received it):\n";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    out += "--- message " + std::to_string(i) + " (" + messages[i].role + "):\n";
    out += messages[i].content;
    out += "\n\n";
  }
  out += "[AskWithContext] end of LLM messages\n\n";
  return out;
}

Result<void> debug_log_llm_messages(std::vector<DebugChatMessage> messages) {
  // The outcome of the write is dropped: a closed console does not fail the command.
  platform::fs::write_all(STDERR_FILENO, debug_messages_text(messages));
  return {};
}

}  // namespace llm
