#pragma once
// A blocking HTTP client over libcurl: GET with a connect time limit and a
// total time limit, following redirects only over http and https.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace platform::http {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds connect_timeout{10000};
  // Zero: no total limit.
  std::chrono::milliseconds total_timeout{0};
  // Redirects followed before the request fails; zero: none followed.
  int max_redirects = 5;
};

struct Response {
  long status = 0;
  std::string body;
  // Of the last response in a redirect chain, names lower-cased.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string effective_url;

  std::optional<std::string> header(std::string_view lower_name) const;
};

// Fails only when no HTTP answer arrived (connection, time limit, TLS, too
// many redirects); any status code is an answer.
Result<Response> get(const Request& request);

}  // namespace platform::http
