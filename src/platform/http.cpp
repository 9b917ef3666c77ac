/*
 * Carries out HTTP requests with libcurl, using one multi and one easy handle per exchange, driven
 * on the caller's thread. Opening resolves and checks addresses where the options ask for it,
 * takes a multi handle from a pool keyed by origin, and runs the transfer until the headers are
 * in; the body is then pulled piece by piece through the same loop. Redirects are followed by
 * libcurl or, under a redirect policy, hop by hop by the client. An exchange that ended well
 * offers its multi handle back to the pool, and a cancel flag set on another thread wakes the
 * loop.
 */
#include "platform/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/fs.h"
#include "platform/runtime.h"
#include "platform/text.h"
#include "platform/url.h"

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// The longest the transfer loop sleeps before it looks at the cancel flag
// again. Setting the flag also wakes the loop at once.
constexpr long kSliceMs = 100;

void global_init() {
  // Several threads may create their first client at once; the once_flag lets one of them run the
  // libcurl set-up while the others wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The origin of an address (scheme, host and port, the default port
// written out), as browsers compare origins: the key under which idle
// connections wait, and what decides whether credentials may follow a
// redirect. Text that is no address stands for itself.
std::string origin_of(std::string_view address) {
  auto u = platform::url::parse(address);
  if (!u || !u->host) return platform::text::ascii_lower(address);
  std::string out = u->scheme + "://" + u->hostname();
  if (auto port = u->port_or_default()) out += ":" + std::to_string(*port);
  return out;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect answer points: its first Location (an empty one counts
// as none) resolved against the address that answered, as a browser resolves
// it: a backslash reads as a slash, so "/\other.example/" leaves the host,
// while "http:x.pdf" stays on it. The fragment is dropped, since it is never
// sent. A Location that does not resolve keeps its text, with the cause.
struct RedirectTarget {
  std::string location;         // as received
  Result<std::string> address;  // made absolute, or why it could not be
};

std::optional<RedirectTarget> redirect_target(const std::vector<Header>& headers, const std::string& current) {
  auto it = std::find_if(headers.begin(), headers.end(), [](const Header& h) { return h.first == "location"; });
  if (it == headers.end() || it->second.empty()) return std::nullopt;
  auto base = platform::url::parse(current);
  auto target = base ? platform::url::parse(it->second, *base) : platform::url::parse(it->second);
  if (!target) return RedirectTarget{it->second, target.take_error()};
  target->fragment.reset();
  return RedirectTarget{it->second, target->href()};
}

// The text form of an IP address as inet_ntop writes it, or nothing when the
// text is not an address.
std::optional<std::string> canonical_ip(std::string_view text) {
  // inet_pton needs a terminated string, hence the copy. Different spellings come out alike, for
  // example 0:0:0:0:0:0:0:1 as ::1, which lets callers compare addresses as plain text.
  std::string s(text);
  char buf[INET6_ADDRSTRLEN] = {0};
  unsigned char bin[sizeof(in6_addr)];
  if (inet_pton(AF_INET, s.c_str(), bin) == 1 && inet_ntop(AF_INET, bin, buf, sizeof buf)) return std::string(buf);
  if (inet_pton(AF_INET6, s.c_str(), bin) == 1 && inet_ntop(AF_INET6, bin, buf, sizeof buf)) return std::string(buf);
  return std::nullopt;
}

// The IP address of a socket address in text form, or nothing for a family
// other than IPv4 and IPv6.
std::optional<std::string> socket_address_text(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  const void* bin = nullptr;
  if (address->sa_family == AF_INET) bin = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  if (address->sa_family == AF_INET6) bin = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  char buf[INET6_ADDRSTRLEN] = {0};
  if (!bin || !inet_ntop(address->sa_family, bin, buf, sizeof buf)) return std::nullopt;
  return std::string(buf);
}

// The host (IPv6 without brackets, IDN in its ASCII form) and port of an
// address, as libcurl will read them.
struct HostPort {
  std::string host;
  long port = 0;
  bool literal = false;  // the host is an IP address
};

std::optional<HostPort> host_port_of(const std::string& url) {
  // Parsing with libcurl itself keeps the host judged here the same as the one it will connect to,
  // even where another parser would read the address differently.
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<HostPort> out;
  char* host = nullptr;
  char* port = nullptr;
  unsigned host_flags = 0;
#ifdef CURLU_PUNYCODE
  host_flags |= CURLU_PUNYCODE;
#endif
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, host_flags) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    HostPort hp;
    std::string h = host;
    // [::1] becomes ::1, the form inet_pton accepts.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    hp.host = platform::text::ascii_lower(h);
    hp.port = std::strtol(port, nullptr, 10);
    hp.literal = canonical_ip(hp.host).has_value();
    out = std::move(hp);
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

const HostAddresses* mapped(const std::vector<HostAddresses>& map, std::string_view host) {
  // The first matching entry wins. The result points into `map`, so it holds only as long as that
  // vector stays unchanged.
  for (const HostAddresses& m : map)
    if (platform::text::equals_ignore_ascii_case(m.host, host)) return &m;
  return nullptr;
}

// A name-service lookup on a thread of its own, so that the caller can stop
// waiting at its time limit or when its cancel flag is set.
struct Lookup {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  std::vector<std::string> addresses;
};

std::shared_ptr<Lookup> start_lookup(const std::string& host) {
  // The thread holds its own share of the Lookup and its own copy of the host, so a caller that
  // gives up can return while getaddrinfo, which cannot be interrupted, runs on.
  auto lookup = std::make_shared<Lookup>();
  Result<void> spawned = platform::runtime::spawn_named("http-resolve", [lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::vector<std::string> found;
    for (addrinfo* a = res; rc == 0 && a; a = a->ai_next) {
      auto text = socket_address_text(a->ai_addr);
      if (text && std::find(found.begin(), found.end(), *text) == found.end()) found.push_back(std::move(*text));
    }
    if (res) ::freeaddrinfo(res);
    std::lock_guard<std::mutex> lock(lookup->m);
    lookup->rc = rc;
    lookup->addresses = std::move(found);
    lookup->done = true;
    lookup->cv.notify_all();
  });
  if (!spawned) {
    // No thread will report a result, so the lookup is marked finished and failed here; otherwise
    // the caller would wait until its limit.
    std::lock_guard<std::mutex> lock(lookup->m);
    lookup->rc = EAI_SYSTEM;
    lookup->done = true;
  }
  return lookup;
}

}  // namespace

// An unlisted status gives an empty phrase, which makes status_text leave out the space: 404 gives
// "404 Not Found", 299 just "299".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::string status_text(long status) {
  std::string out = std::to_string(status);
  std::string_view reason = reason_phrase(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

// ------------------------------------------------------------------ cancel flag

void CancelFlag::set() {
  std::lock_guard<std::mutex> lock(m_);
  // Only the first call runs the wakers. They run with m_ held, so a waker must not call on_set or
  // forget on this flag, which would lock the same mutex again.
  if (set_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& [id, wake] : wakers_) wake();
  cv_.notify_all();
}

bool CancelFlag::wait_for(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_);
  // The predicate is tested under m_, the mutex set() holds while it changes the flag, so a set
  // just before the wait is not missed. The answer is true when the flag is set and false when the
  // limit ran out first.
  return cv_.wait_for(lock, limit, [&] { return is_set(); });
}

// A waker registered after the flag was set is not called, so the caller has to test is_set itself
// afterwards, as drive does before it waits.
std::uint64_t CancelFlag::on_set(std::function<void()> wake) const {
  std::lock_guard<std::mutex> lock(m_);
  std::uint64_t id = next_id_++;
  wakers_.emplace_back(id, std::move(wake));
  return id;
}

// Takes the mutex that set() holds while it runs the wakers: once this returns, the waker is
// neither running nor able to start, and what it refers to may be destroyed. An unknown id is
// ignored.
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
  // Searches from the back, so the last of several fields with one name wins. Names are stored in
  // lower case and compared exactly, so the argument must be in lower case too.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->first == lower_name) return it->second;
  return std::nullopt;
}

std::vector<std::string> local_interface_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // ifa_addr may be null for an interface without an address; socket_address_text answers
    // nothing then, and the entry is passed over.
    auto text = socket_address_text(i->ifa_addr);
    if (text && std::find(out.begin(), out.end(), *text) == out.end()) out.push_back(std::move(*text));
  }
  ::freeifaddrs(list);
  return out;
}

std::string loggable_url(std::string_view url) {
  // With the query and fragment cut off first, an @ or a slash inside them cannot be taken for
  // part of the authority. If neither is there, npos keeps the whole text.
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
  // Each exchange holds a share of the State, so none is left at this point that could still give
  // a handle back, and no lock is needed.
  ~State() {
    for (auto& [origin, list] : idle)
      for (const Idle& i : list) curl_multi_cleanup(i.multi);
  }

  // A multi handle that may hold an idle connection to the origin, or a new one.
  CURLM* take(const std::string& origin) {
    // Expired handles are collected under the lock but cleaned up after it, since closing
    // connections can take time and would hold up other threads.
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
          // The handle given back last is taken, as its connection is the least likely to have
          // been closed by the server meanwhile.
          found = list.back().multi;
          list.pop_back();
        }
      }
    }
    for (CURLM* multi : expired) curl_multi_cleanup(multi);
    if (found) return found;
    CURLM* multi = curl_multi_init();
    // With room for one connection in each cache, the count of pooled handles also bounds the idle
    // connections kept.
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    return multi;
  }

  // Keeps the handle (and its idle connection) when the origin has room.
  void give_back(const std::string& origin, CURLM* multi) {
    {
      std::lock_guard<std::mutex> lock(m);
      auto& list = idle[origin];
      // The comparison is strict: with a limit of 2, a third handle is not stored and is cleaned
      // up below, outside the lock.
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
  // A share, so that the pool still exists when the destructor gives the handle back, even if the
  // Client is gone by then.
  std::shared_ptr<Client::State> client;
  std::string origin;
  std::string url;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  // Under an address check: the only addresses a connection may go to.
  std::vector<std::string> allowed;
  bool pinned = false;
  // libcurl reads the request body from here without copying it, so it must not change or move
  // while the transfer runs.
  std::string body;
  std::uint64_t max_body_bytes = 0;
  std::uint64_t body_received = 0;
  bool body_too_large = false;
  std::shared_ptr<const CancelFlag> cancel;
  std::uint64_t waker = 0;
  char errbuf[CURL_ERROR_SIZE] = {0};

  long status = 0;
  std::vector<Header> headers;
  std::string effective_url;
  bool headers_done = false;
  // One call of curl_multi_perform can deliver several pieces; they wait here, in order, until
  // next_piece takes them.
  std::deque<std::string> pieces;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Impl() {
    // The order matters. The waker goes first because it uses `multi` and may run on another
    // thread; the easy handle leaves the multi handle before either is cleaned up; the lists go
    // after the easy handle that refers to them.
    if (cancel && waker) cancel->forget(waker);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
    if (resolve_list) curl_slist_free_all(resolve_list);
    if (multi) {
      // Only a transfer that ran to its end leaves a connection fit for reuse.
      if (done && result == CURLE_OK && client->options.idle_per_host > 0)
        client->give_back(origin, multi);
      else
        curl_multi_cleanup(multi);
    }
  }

  // libcurl calls this once for each header line. Every path returns the full size, since any
  // other count would end the transfer.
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
        // Builds the number digit by digit up to the first non-digit: "HTTP/1.1 204 No Content"
        // gives 2, 20, 204.
        for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          self->status = self->status * 10 + (line[i] - '0');
      }
      return size * n;
    }
    // Trailer fields after the body are not headers of the answer.
    if (self->headers_done) return size * n;
    // A blank line ends a header block, but not always the last one. After an interim 1xx, or a
    // redirect that libcurl is about to follow, another status line comes and the wait goes on.
    // Under a redirect policy libcurl follows nothing, so the redirect answer itself is final
    // here.
    if (platform::text::trim(line).empty()) {
      bool interim = self->status >= 100 && self->status < 200;
      bool will_follow = self->client->options.max_redirects > 0 && !self->client->options.redirect_policy &&
                         is_redirect_status(self->status) &&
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

  // Opens the socket of a connection only to an address the check passed:
  // a name that libcurl would look up anew, or a connection it would make
  // anywhere else, ends in a refused connection instead.
  static curl_socket_t open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(user);
    // Both sides of the comparison were written by inet_ntop, so equal addresses have equal text.
    // A socket address of another family has no text and is refused.
    if (self->pinned) {
      auto text = socket_address_text(&address->addr);
      if (!text || std::find(self->allowed.begin(), self->allowed.end(), *text) == self->allowed.end())
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->headers_done = true;
    const std::size_t bytes = size * n;
    // body_received never exceeds the limit, so the subtraction cannot wrap. With a limit of 100
    // and 90 received, 10 more bytes pass and 11 end the transfer. A limit of 0 means none.
    if (self->max_body_bytes > 0 && bytes > self->max_body_bytes - self->body_received) {
      // Anything but the full count makes libcurl end the transfer.
      self->body_too_large = true;
      return 0;
    }
    self->body_received += bytes;
    if (bytes > 0) self->pieces.emplace_back(data, bytes);
    return bytes;
  }

  // Whether the request line, headers and whole body had been sent.
  bool request_sent() const {
    long request_size = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // With an empty body the second test holds by itself, so it is enough that request bytes went
    // out.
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
    // Tested first, because libcurl reports the stop made by on_body as a mere write error, which
    // would hide the cause.
    if (body_too_large) {
      f.chain = {"error reading the response body from url (" + loggable_url(url) + ")",
                 "the body exceeds the limit of " + std::to_string(max_body_bytes) + " bytes"};
      f.body_too_large = true;
      return f;
    }
    if (reading_body)
      f.chain.push_back("error reading the response body from url (" + loggable_url(url) + ")");
    else if (f.request_sent)
      f.chain.push_back("error waiting for the response from url (" + loggable_url(url) + ")");
    else
      f.chain.push_back("error sending request for url (" + loggable_url(url) + ")");
    // The buffer tells more than the fixed text for the code, but libcurl does not fill it for
    // every error.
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
    // A wait on the network, not on this processor.
    platform::runtime::OffCpu off;
    for (;;) {
      if (ready() || done) return std::nullopt;
      if (cancel && cancel->is_set()) return cancelled();
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return machinery(mc);
      int left = 0;
      // The end of a transfer is learned only from these messages. One easy handle is attached, so
      // a DONE message is about this transfer.
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      if (ready() || done) return std::nullopt;
      if (cancel && cancel->is_set()) return cancelled();
      // Sleeps until there is network activity, curl_multi_wakeup is called or the slice ends. A
      // wakeup sent between the flag test and this call is remembered by libcurl and ends the poll
      // at once.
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
  // Pieces that came before a failure are handed out first; the error shows only once the queue is
  // empty. An empty optional marks the end of the body, and further calls give it again.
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
  // HTTP/2 is an optional feature of a libcurl build, so a client that needs it fails here, at
  // creation, and not with its first request.
  if (options.protocol == Protocol::Http2OverTls && !(info->features & CURL_VERSION_HTTP2))
    return err("this build of libcurl cannot speak HTTP/2");
  return Client(std::make_shared<State>(std::move(options)));
}

const ClientOptions& Client::options() const { return state_->options; }

Outcome<Exchange> Client::open(const Request& request, std::shared_ptr<const CancelFlag> cancel) const {
  const ClientOptions& o = state_->options;
  // Without a policy one call is enough: libcurl follows redirects itself, up to max_redirects,
  // and its own timeout covers the whole chain.
  if (!o.redirect_policy) return open_hop(request, cancel, std::nullopt, 0);

  // The client follows the chain itself; the total limit spans all of it.
  std::optional<Clock::time_point> deadline;
  if (o.limits.total.count() > 0) deadline = Clock::now() + o.limits.total;
  Request hop = request;
  std::vector<std::string> visited;
  // The loop has no hop limit of its own: it ends with an answer that does not redirect, a
  // failure, or a refusal by the policy, which is given the addresses visited so far.
  for (int followed = 0;; ++followed) {
    auto exchange = open_hop(hop, cancel, deadline, followed);
    if (!exchange) return exchange;
    const long status = exchange->status();
    if (!is_redirect_status(status)) return exchange;
    std::optional<RedirectTarget> redirect = redirect_target(exchange->headers(), hop.url);
    if (!redirect) return exchange;
    visited.push_back(hop.url);
    // A Location that does not resolve is still shown to the policy, which
    // refuses it in its own words; it is never handed on to libcurl.
    const std::string& target = redirect->address ? redirect->address.value() : redirect->location;
    Result<void> decision = o.redirect_policy(target, visited);
    // A refusal by the policy keeps its own text; only a target that it accepted but that never
    // resolved gets this one.
    if (decision && !redirect->address) decision = err("invalid redirect location: " + redirect->address.error());
    if (!decision) {
      Failure f;
      f.chain = {"error following redirect for url (" + loggable_url(hop.url) + ")", decision.error()};
      f.request_sent = true;
      f.refused = Failure::Refusal::Redirect;
      f.redirects_followed = followed;
      return f;
    }
    // A POST answered by 301, 302 or 303 goes on as a GET without its body, and the headers
    // describing that body go with it. 307 and 308 repeat the method and body unchanged.
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
      std::erase_if(hop.headers, [](const Header& h) {
        return platform::text::equals_ignore_ascii_case(h.first, "content-type") ||
               platform::text::equals_ignore_ascii_case(h.first, "content-length");
      });
    }
    // What is erased from `hop` stays off for the rest of the chain, since `hop` is carried from
    // step to step: going from A to B and back to A does not restore it.
    if (origin_of(target) != origin_of(hop.url)) {
      std::erase_if(hop.headers, [](const Header& h) {
        return platform::text::equals_ignore_ascii_case(h.first, "authorization") ||
               platform::text::equals_ignore_ascii_case(h.first, "cookie");
      });
    }
    hop.url = target;
  }
}

Outcome<Exchange> Client::open_hop(const Request& request, const std::shared_ptr<const CancelFlag>& cancel,
                                   std::optional<Clock::time_point> deadline, int redirects_followed) const {
  const ClientOptions& o = state_->options;
  // On the heap from the start, because libcurl is given the addresses of the Impl and of its
  // buffers, and these must stay the same when the Exchange is returned or moved.
  auto impl = std::make_unique<Exchange::Impl>();
  Exchange::Impl& x = *impl;
  x.client = state_;
  x.url = request.url;
  x.origin = origin_of(request.url);
  x.body = request.body;
  x.max_body_bytes = request.max_body_bytes;
  x.cancel = cancel;
  auto setup_failure = [&](std::string what) {
    Failure f;
    f.chain = {"error building request for url (" + loggable_url(request.url) + ")", std::move(what)};
    f.redirects_followed = redirects_followed;
    return f;
  };
  auto sending_failure = [&](std::string what) {
    Failure f;
    f.chain = {"error sending request for url (" + loggable_url(request.url) + ")", std::move(what)};
    f.redirects_followed = redirects_followed;
    return f;
  };
  if (request.method != "GET" && request.method != "POST")
    return setup_failure("unsupported method " + request.method);

  // Time left for this hop when a chain shares one limit.
  long total_ms = static_cast<long>(o.limits.total.count());
  if (deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // libcurl reads a timeout of 0 as no limit, so a spent deadline must be answered here and not
    // passed on.
    if (left <= 0) {
      return sending_failure("Operation timed out after " + std::to_string(o.limits.total.count()) +
                             " milliseconds");
    }
    total_ms = static_cast<long>(left);
  }

  // Where the connection may go: the host map's addresses, or under an
  // address check the addresses this client resolved and the check passed.
  std::optional<HostPort> hp;
  if (o.address_check || !o.host_map.empty()) hp = host_port_of(request.url);
  if (o.address_check && !hp) return setup_failure("the address has no host");
  std::vector<std::string> addresses;
  bool pin = false;
  if (hp) {
    if (const HostAddresses* m = hp->literal ? nullptr : mapped(o.host_map, hp->host)) {
      for (const std::string& a : m->addresses)
        if (auto c = canonical_ip(a)) addresses.push_back(*c);
      // Map entries that are not IP addresses were skipped above. A mapped host left with none
      // fails here and is not looked up in the name service instead.
      if (addresses.empty()) return sending_failure("Could not resolve host: " + hp->host);
      pin = true;
    } else if (o.address_check) {
      if (hp->literal) {
        addresses.push_back(*canonical_ip(hp->host));
      } else {
        auto lookup = start_lookup(hp->host);
        auto started = Clock::now();
        // A connect limit of 0 becomes an hour for the lookup; the time left for a redirect chain
        // can only shorten it.
        std::chrono::milliseconds limit = o.limits.connect.count() > 0 ? o.limits.connect : std::chrono::hours(1);
        if (deadline) limit = std::min(limit, std::chrono::milliseconds(total_ms));
        // A wait on the name service, not on this processor.
        platform::runtime::OffCpu off;
        std::unique_lock<std::mutex> lock(lookup->m);
        while (!lookup->done) {
          if (cancel && cancel->is_set()) {
            Failure f;
            f.chain = {"request cancelled"};
            f.cancelled = true;
            f.redirects_followed = redirects_followed;
            return f;
          }
          if (Clock::now() - started >= limit) {
            return sending_failure("Resolving timed out after " + std::to_string(limit.count()) + " milliseconds");
          }
          // The cancel flag does not signal this condition variable, so the wait is cut into 20 ms
          // steps to notice a cancel or the limit. Each wait releases the mutex, which lets the
          // lookup thread store its result.
          lookup->cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (lookup->rc != 0 || lookup->addresses.empty())
          return sending_failure("Could not resolve host: " + hp->host);
        addresses = lookup->addresses;
      }
      pin = true;
    }
    if (o.address_check) {
      // The check sees all candidate addresses, mapped ones included, before a handle is taken
      // from the pool, and a refusal ends the hop.
      Result<void> judged = o.address_check(hp->host, addresses);
      if (!judged) {
        Failure f = sending_failure(judged.error());
        f.refused = Failure::Refusal::Address;
        return f;
      }
    }
  }

  x.multi = state_->take(x.origin);
  x.easy = curl_easy_init();
  // On this and the later returns the Impl's destructor frees whatever was made so far.
  if (!x.multi || !x.easy) return setup_failure("could not create an HTTP handle");

  CURL* h = x.easy;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, x.errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Exchange::Impl::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Exchange::Impl::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  if (pin) {
    if (!hp->literal) {
      std::string entry = hp->host + ":" + std::to_string(hp->port) + ":";
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        // An IPv6 address needs brackets, as its colons would clash with the separators: host h,
        // port 443, an IPv4 address A and an IPv6 address B give h:443:A,[B].
        entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
      }
      x.resolve_list = curl_slist_append(nullptr, entry.c_str());
      curl_easy_setopt(h, CURLOPT_RESOLVE, x.resolve_list);
    }
    // A host map alone only supplies addresses to libcurl; the filter in open_socket is switched
    // on just for an address check.
    if (o.address_check) {
      x.allowed = addresses;
      x.pinned = true;
      curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
  }
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Exchange::Impl::open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
  if (o.limits.keepalive.count() > 0) {
    // libcurl takes whole seconds: 2500 ms becomes 2, and anything under 1000 ms is raised to 1 so
    // that it does not turn into 0.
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
    // Rounded as above. libcurl then declines by itself to reuse a connection that sat idle longer
    // than this, besides the expiry in take.
    long secs = std::max<long>(1, static_cast<long>(o.idle_lifetime.count() / 1000));
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, secs);
  }
#if LIBCURL_VERSION_NUM >= 0x075500
  // First requests and redirects alike are held to HTTP and HTTPS, so a Location with another
  // scheme cannot make libcurl read, say, a local file. The other branch sets the same for older
  // libraries, which lack the string options.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  if (o.max_redirects > 0 && !o.redirect_policy) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
  }

  auto named_in_request = [&](const std::string& name) {
    for (const auto& [n, v] : request.headers)
      if (platform::text::equals_ignore_ascii_case(n, name)) return true;
    return false;
  };
  // A default header gives way to one of the same name in the request, whatever its case, so the
  // field is not sent twice.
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
    // The size is given explicitly, so a body with zero bytes inside is sent whole.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (x.header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, x.header_list);

  if (curl_multi_add_handle(x.multi, h) != CURLM_OK) return setup_failure("could not start the transfer");
  // The waker captures the bare handle; ~Impl keeps that valid by calling forget before the handle
  // is pooled or cleaned up.
  if (x.cancel) {
    CURLM* multi = x.multi;
    x.waker = x.cancel->on_set([multi] { curl_multi_wakeup(multi); });
  }

  auto with_count = [&](Failure f) {
    f.redirects_followed = redirects_followed;
    return f;
  };
  if (auto stopped = x.drive([&] { return x.headers_done; })) return with_count(*std::move(stopped));
  // A transfer that failed after its headers fails when its body is read.
  if (x.done && x.result != CURLE_OK && !x.headers_done) return with_count(x.from_curl(x.result, false));
  // The transfer ended well but on_header marked no block as final, so the status is taken from
  // libcurl's own record.
  if (!x.headers_done) {
    x.headers_done = true;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &x.status);
  }
  char* effective = nullptr;
  // Differs from the request's address when libcurl followed redirects. The string belongs to the
  // easy handle, hence the copy.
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
  // The client and its pool live for this one call, so no connection is kept for a later one. The
  // method becomes GET whatever the request says.
  auto client = Client::create(options);
  if (!client) return err("request failed: " + client.error());
  Request r = request;
  r.method = "GET";
  auto response = client->fetch(r);
  if (!response) return err("request failed: " + response.failure().text());
  return std::move(response).value();
}

}  // namespace platform::http
