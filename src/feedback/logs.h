#pragma once
// What a feedback report can carry: the tail of every log file, the call
// statistics report, and where the logs and call logs live. Reads only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace feedback {

struct FeedbackLogs {
  std::string log_file;                 // the first non-empty entry of log_files
  std::vector<std::string> log_files;   // one tail per log file, by file name
  std::string llm_call_info;            // the call statistics report
  std::vector<std::string> llm_call_infos;  // the report, unless it is blank
  std::string logs_dir;
  std::string llm_calls_dir;
};
void write_json(std::string& out, const FeedbackLogs& v);

// Each log file gives at most its last 512 KiB.
inline constexpr std::uint64_t kLogTailBytes = 524288;

// Errors: "App data directory not set", "Failed to read logs dir: {cause}".
platform::Result<FeedbackLogs> get_feedback_logs();

}  // namespace feedback
