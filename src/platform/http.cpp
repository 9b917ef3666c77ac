#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/fs.h"
#include "platform/text.h"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the transfer loop sleeps before it looks at the cancel flag
// again. Setting the flag also wakes the loop at once.
constexpr long kSliceMs = 100;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "scheme://host:port" in lower case, without user information: the key
// under which idle connections wait.
std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return platform::text::ascii_lower(url);
  std::string_view rest = url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  return platform::text::ascii_lower(url.substr(0, scheme_end)) + "://" +
         platform::text::ascii_lower(authority);
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ------------------------------------------------------------------ cancel flag

void CancelFlag::set() {
  std::lock_guard<std::mutex> lock(m_);
  if (set_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& [id, wake] : wakers_) wake();
  cv_.notify_all();
}

bool CancelFlag::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, limit, [&] { return is_set(); });
}

std::uint64_t CancelFlag::on_set(std::function<void()> wake) const {
  std::lock_guard<std::mutex> lock(m_);
  std::uint64_t id = next_id_++;
  wakers_.emplace_back(id, std::move(wake));
  return id;
}

void CancelFlag::forget(std::uint64_t id) const {
  std::lock_guard<std::mutex> lock(m_);
  for (auto it = wakers_.begin(); it != wakers_.end(); ++it) {
    if (it->first == id) {
      wakers_.erase(it);
      return;
    }
  }
}

// ------------------------------------------------------------------ failures

std::string Failure::text() const {
  std::string out;
  for (const std::string& part : chain) {
    if (!out.empty()) out += ": ";
    out += part;
  }
  return out;
}

std::optional<std::string> Response::header(std::string_view lower_name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first == lower_name) return it->second;
  return std::nullopt;
}

std::string loggable_url(std::string_view url) {
  std::string_view base = url.substr(0, url.find_first_of("?#"));
  auto scheme_end = base.find("://");
  if (scheme_end == std::string_view::npos) return std::string(base);
  std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = base.find('/', authority_start);
  if (authority_end == std::string_view::npos) authority_end = base.size();
  std::string_view authority = base.substr(authority_start, authority_end - authority_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(base);
  std::string out(base.substr(0, authority_start));
  out += authority.substr(at + 1);
  out += base.substr(authority_end);
  return out;
}

// ------------------------------------------------------------------ client state

struct Client::State {
  ClientOptions options;

  // Multi handles whose connection cache holds one idle connection, by origin.
  struct Idle {
    CURLM* multi;
    Clock::time_point since;
  };
  std::mutex m;
  std::map<std::string, std::vector<Idle>> idle;

  explicit State(ClientOptions o) : options(std::move(o)) {}
  ~State() {
    for (auto& [origin, list] : idle)
      for (const Idle& i : list) curl_multi_cleanup(i.multi);
  }

  // A multi handle that may hold an idle connection to the origin, or a new one.
  CURLM* take(const std::string& origin) {
    std::vector<CURLM*> expired;
    CURLM* found = nullptr;
    if (options.idle_per_host > 0) {
      std::lock_guard<std::mutex> lock(m);
      auto it = idle.find(origin);
      if (it != idle.end()) {
        auto& list = it->second;
        auto now = Clock::now();
        for (auto i = list.begin(); i != list.end();) {
          if (now - i->since >= options.idle_lifetime) {
            expired.push_back(i->multi);
            i = list.erase(i);
          } else {
            ++i;
          }
        }
        if (!list.empty()) {
          found = list.back().multi;
          list.pop_back();
        }
      }
    }
    for (CURLM* multi : expired) curl_multi_cleanup(multi);
    if (found) return found;
    CURLM* multi = curl_multi_init();
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    return multi;
  }

  // Keeps the handle (and its idle connection) when the origin has room.
  void give_back(const std::string& origin, CURLM* multi) {
    {
      std::lock_guard<std::mutex> lock(m);
      auto& list = idle[origin];
      if (list.size() < options.idle_per_host) {
        list.push_back({multi, Clock::now()});
        return;
      }
    }
    curl_multi_cleanup(multi);
  }
};

// ------------------------------------------------------------------ exchange

struct Exchange::Impl {
  std::shared_ptr<Client::State> client;
  std::string origin;
  std::string url;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string body;
  std::shared_ptr<const CancelFlag> cancel;
  std::uint64_t waker = 0;
  char errbuf[CURL_ERROR_SIZE] = {0};

  long status = 0;
  std::vector<Header> headers;
  std::string effective_url;
  bool headers_done = false;
  std::deque<std::string> pieces;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Impl() {
    if (cancel && waker) cancel->forget(waker);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    if (multi) {
      // Only a transfer that ran to its end leaves a connection fit for reuse.
      if (done && result == CURLE_OK && client->options.idle_per_host > 0)
        client->give_back(origin, multi);
      else
        curl_multi_cleanup(multi);
    }
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response starts (an interim 1xx or a redirect came before).
      self->headers.clear();
      self->headers_done = false;
      self->status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          self->status = self->status * 10 + (line[i] - '0');
      }
      return size * n;
    }
    // Trailer fields after the body are not headers of the answer.
    if (self->headers_done) return size * n;
    if (platform::text::trim(line).empty()) {
      bool interim = self->status >= 100 && self->status < 200;
      bool will_follow = self->client->options.max_redirects > 0 && is_redirect_status(self->status) &&
                         std::any_of(self->headers.begin(), self->headers.end(),
                                     [](const Header& h) { return h.first == "location"; });
      if (!interim && !will_follow) self->headers_done = true;
      return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = platform::text::ascii_lower(line.substr(0, colon));
      std::string value(platform::text::trim(line.substr(colon + 1)));
      self->headers.emplace_back(std::move(name), std::move(value));
    }
    return size * n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->headers_done = true;
    if (size * n > 0) self->pieces.emplace_back(data, size * n);
    return size * n;
  }

  // Whether the request line, headers and whole body had been sent.
  bool request_sent() const {
    long request_size = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return request_size > 0 && static_cast<std::size_t>(uploaded) >= body.size();
  }

  Failure cancelled() const {
    Failure f;
    f.chain = {"request cancelled"};
    f.cancelled = true;
    f.request_sent = request_sent();
    return f;
  }

  Failure from_curl(CURLcode rc, bool reading_body) const {
    Failure f;
    f.request_sent = request_sent();
    if (reading_body)
      f.chain.push_back("error reading the response body from url (" + loggable_url(url) + ")");
    else if (f.request_sent)
      f.chain.push_back("error waiting for the response from url (" + loggable_url(url) + ")");
    else
      f.chain.push_back("error sending request for url (" + loggable_url(url) + ")");
    f.chain.push_back(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    long os_errno = 0;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0)
      f.chain.push_back(platform::fs::os_error_text(static_cast<int>(os_errno)));
    return f;
  }

  Failure machinery(CURLMcode mc) const {
    Failure f;
    f.chain = {"error driving the request for url (" + loggable_url(url) + ")", curl_multi_strerror(mc)};
    f.request_sent = request_sent();
    return f;
  }

  // Runs the transfer until `ready()` holds or the transfer has ended. Answers
  // a failure only when the cancel flag or the transfer machinery stopped it;
  // how the transfer itself ended is in `done` and `result`.
  template <class Ready>
  std::optional<Failure> drive(Ready ready) {
    for (;;) {
      if (ready() || done) return std::nullopt;
      if (cancel && cancel->is_set()) return cancelled();
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return machinery(mc);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) return std::nullopt;
      if (cancel && cancel->is_set()) return cancelled();
      mc = curl_multi_poll(multi, nullptr, 0, kSliceMs, nullptr);
      if (mc != CURLM_OK) return machinery(mc);
    }
  }
};

Exchange::Exchange(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

long Exchange::status() const { return impl_->status; }
const std::vector<Header>& Exchange::headers() const { return impl_->headers; }
const std::string& Exchange::effective_url() const { return impl_->effective_url; }

std::optional<std::string> Exchange::header(std::string_view lower_name) const {
  const auto& h = impl_->headers;
  for (auto it = h.rbegin(); it != h.rend(); ++it)
    if (it->first == lower_name) return it->second;
  return std::nullopt;
}

Outcome<std::optional<std::string>> Exchange::next_piece() {
  Impl& x = *impl_;
  if (x.pieces.empty()) {
    if (auto stopped = x.drive([&] { return !x.pieces.empty(); })) return *std::move(stopped);
  }
  if (!x.pieces.empty()) {
    std::string piece = std::move(x.pieces.front());
    x.pieces.pop_front();
    return std::optional<std::string>(std::move(piece));
  }
  if (x.result != CURLE_OK) return x.from_curl(x.result, true);
  return std::optional<std::string>();
}

Outcome<std::string> Exchange::read_to_end() {
  std::string out;
  for (;;) {
    auto piece = next_piece();
    if (!piece) return piece.failure();
    if (!*piece) return out;
    out += **piece;
  }
}

// ------------------------------------------------------------------ client

Result<Client> Client::create(ClientOptions options) {
  global_init();
  const auto& l = options.limits;
  if (l.connect.count() < 0 || l.total.count() < 0 || l.keepalive.count() < 0 ||
      options.idle_lifetime.count() < 0)
    return err("a time limit of the HTTP client is negative");
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (options.protocol == Protocol::Http2OverTls && !(info->features & CURL_VERSION_HTTP2))
    return err("this build of libcurl cannot speak HTTP/2");
  return Client(std::make_shared<State>(std::move(options)));
}

const ClientOptions& Client::options() const { return state_->options; }

Outcome<Exchange> Client::open(const Request& request, std::shared_ptr<const CancelFlag> cancel) const {
  const ClientOptions& o = state_->options;
  auto impl = std::make_unique<Exchange::Impl>();
  Exchange::Impl& x = *impl;
  x.client = state_;
  x.url = request.url;
  x.origin = origin_of(request.url);
  x.body = request.body;
  x.cancel = std::move(cancel);
  auto setup_failure = [&](std::string what) {
    Failure f;
    f.chain = {"error building request for url (" + loggable_url(request.url) + ")", std::move(what)};
    return f;
  };
  if (request.method != "GET" && request.method != "POST")
    return setup_failure("unsupported method " + request.method);
  x.multi = state_->take(x.origin);
  x.easy = curl_easy_init();
  if (!x.multi || !x.easy) return setup_failure("could not create an HTTP handle");

  CURL* h = x.easy;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::Impl::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::Impl::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.limits.total.count()));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (o.limits.keepalive.count() > 0) {
    long secs = std::max<long>(1, static_cast<long>(o.limits.keepalive.count() / 1000));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, secs);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, secs);
  }
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   o.protocol == Protocol::Http2OverTls ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                                                        : static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (o.idle_per_host == 0) {
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  } else {
    long secs = std::max<long>(1, static_cast<long>(o.idle_lifetime.count() / 1000));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, secs);
  }
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  if (o.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
  }

  auto named_in_request = [&](const std::string& name) {
    for (const auto& [n, v] : request.headers)
      if (platform::text::equals_ignore_ascii_case(n, name)) return true;
    return false;
  };
  for (const auto& [name, value] : o.default_headers)
    if (!named_in_request(name)) x.header_list = curl_slist_append(x.header_list, (name + ": " + value).c_str());
  for (const auto& [name, value] : request.headers)
    x.header_list = curl_slist_append(x.header_list, (name + ": " + value).c_str());
  if (request.method == "POST") {
    // Without this header libcurl holds a larger body back for up to a second,
    // waiting for a "100 Continue" that many servers never send.
    x.header_list = curl_slist_append(x.header_list, "Expect:");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, x.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (x.header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.header_list);

  if (curl_multi_add_handle(x.multi, h) != CURLM_OK) return setup_failure("could not start the transfer");
  if (x.cancel) {
    CURLM* multi = x.multi;
    x.waker = x.cancel->on_set([multi] { curl_multi_wakeup(multi); });
  }

  if (auto stopped = x.drive([&] { return x.headers_done; })) return *std::move(stopped);
  // A transfer that failed after its headers fails when its body is read.
  if (x.done && x.result != CURLE_OK && !x.headers_done) return x.from_curl(x.result, false);
  if (!x.headers_done) {
    x.headers_done = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &x.status);
  }
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    x.effective_url = effective;
  return Exchange(std::move(impl));
}

Outcome<Response> Client::fetch(const Request& request, std::shared_ptr<const CancelFlag> cancel) const {
  auto exchange = open(request, std::move(cancel));
  if (!exchange) return exchange.failure();
  auto body = exchange->read_to_end();
  if (!body) return body.failure();
  Response r;
  r.status = exchange->status();
  r.headers = exchange->headers();
  r.effective_url = exchange->effective_url();
  r.body = std::move(body).value();
  return r;
}

Result<Response> get(const Request& request, const ClientOptions& options) {
  auto client = Client::create(options);
  if (!client) return err("request failed: " + client.error());
  Request r = request;
  r.method = "GET";
  auto response = client->fetch(r);
  if (!response) return err("request failed: " + response.failure().text());
  return std::move(response).value();
}

}  // namespace platform::http
