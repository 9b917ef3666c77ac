#pragma once
// A blocking HTTP client over libcurl.
//
// A `Client` holds one connection policy (limits, protocol, connection reuse,
// redirects, default headers). `Client::open` sends a GET or POST and answers
// once the status line and headers are in; the body is then pulled piece by
// piece from the `Exchange`. A `CancelFlag` given to an exchange is watched
// while it resolves, connects, sends, waits and reads: once set, the exchange
// ends within 100 ms at most (setting the flag also wakes it at once).
//
// Failures carry a chain of causes ("Connection refused (os error 111)",
// "Operation timed out after …") and tell whether the whole request had left
// before the failure, so a caller can decide whether repeating it is safe.
//
// A client may follow redirects itself under a policy that sees every target
// (the total time limit then spans the whole chain), may judge the addresses
// a host name resolves to before it connects (and then connects to those
// addresses only, on every hop), and may answer host names from a map of its
// own instead of the name service (tests point names at 127.0.0.1).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform::http {

using Header = std::pair<std::string, std::string>;

// A flag that only ever goes from unset to set, shared between whoever may
// stop an exchange and the exchange itself.
class CancelFlag {
 public:
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // Waits until the flag is set or `limit` has passed; answers whether it is set.
  bool wait_for(std::chrono::milliseconds limit) const;
  // Runs `wake` when the flag gets set, until `forget` is called with the
  // answered id. `wake` runs under the flag's lock: it must not block.
  std::uint64_t on_set(std::function<void()> wake) const;
  void forget(std::uint64_t id) const;

 private:
  std::atomic<bool> set_{false};
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers_;
  mutable std::uint64_t next_id_ = 1;
};

struct Limits {
  // Establishing the connection (name, TCP and TLS).
  std::chrono::milliseconds connect{10000};
  // The whole exchange, from sending to the last byte of the body; zero: none.
  std::chrono::milliseconds total{0};
  // TCP keep-alive idle time and probe interval; zero: no keep-alive probes.
  std::chrono::milliseconds keepalive{0};
};

enum class Protocol {
  Http1Only,     // HTTP/1.1 on every connection
  Http2OverTls,  // HTTP/2 where TLS negotiation offers it, else HTTP/1.1
};

// Decides one redirect: `target` is the absolute address the answer points
// to (its Location resolved against the answering address as browsers
// resolve it, normalised, without fragment; this is what the next hop
// requests), `visited` the addresses already requested in this chain, the
// first request's address first. An error ends the request with its text. A
// Location that does not resolve reaches the policy as written, and the
// request ends even when the policy lets it pass.
using RedirectPolicy =
    std::function<Result<void>(const std::string& target, const std::vector<std::string>& visited)>;

// Judges the addresses the host of a hop resolved to (`host` as the address
// names it, IPv6 without brackets; `addresses` in text form). An error ends
// the request with its text before any connection is made.
using AddressCheck =
    std::function<Result<void>(const std::string& host, const std::vector<std::string>& addresses)>;

// One name of a client's host map and the addresses it stands for.
struct HostAddresses {
  std::string host;
  std::vector<std::string> addresses;
};

struct ClientOptions {
  Limits limits;
  Protocol protocol = Protocol::Http1Only;
  // Idle connections kept per host (scheme, host and port) for later
  // exchanges of this client and its copies; zero: each exchange opens its
  // own connection and closes it at its end.
  std::size_t idle_per_host = 0;
  // How long an idle connection may wait before it is closed instead of reused.
  std::chrono::milliseconds idle_lifetime{90000};
  // Redirects followed (over http and https only); zero: a 3xx is the answer.
  // Not used when a redirect policy is set.
  int max_redirects = 0;
  // When set, the client follows redirects itself and asks the policy before
  // each one. 303 (and 301 or 302 after a POST) continue as a GET without
  // body; credentials and cookies are not carried to another origin.
  RedirectPolicy redirect_policy;
  // When set, the client resolves each hop's host itself (host map first),
  // hands the addresses to the check, and connects only to those addresses;
  // no proxy is used, since a proxy would connect elsewhere by itself.
  AddressCheck address_check;
  // Names (compared without regard to ASCII case) answered from this map
  // instead of the name service, on every port.
  std::vector<HostAddresses> host_map;
  // Sent with every request; a request header of the same name replaces one.
  std::vector<Header> default_headers;
};

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::string body;  // the POST body
  // The most body bytes (as delivered, after any content decoding) the
  // answer may have; a longer body ends in a failure once the limit is
  // passed, so an endless answer cannot exhaust memory. Zero: no limit.
  std::uint64_t max_body_bytes = 0;
};

// Why an exchange ended without its answer or body.
struct Failure {
  // What failed, then its causes, outermost first.
  std::vector<std::string> chain;
  // The request's last byte had been sent: the server may have acted on it.
  bool request_sent = false;
  // The exchange was stopped by its cancel flag.
  bool cancelled = false;
  // What stopped the request by refusing it, if anything; the refusal's
  // text is then the last element of the chain.
  enum class Refusal { None, Redirect, Address };
  Refusal refused = Refusal::None;
  // Redirects followed before the failure (under a redirect policy).
  int redirects_followed = 0;
  // The body passed the request's `max_body_bytes`.
  bool body_too_large = false;

  // The chain joined with ": ".
  std::string text() const;
};

// A value or the failure that prevented it.
template <class T>
class Outcome {
 public:
  Outcome(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  T& operator*() & { return value(); }
  const Failure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Failure> v_;
};

// A whole answer.
struct Response {
  long status = 0;
  std::string body;
  // Of the last response in a redirect chain, names lower-cased, values
  // trimmed, in arrival order.
  std::vector<Header> headers;
  std::string effective_url;

  // The last header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// One exchange whose status and headers have arrived; its body is read by
// pulling pieces. Dropping it before the body's end closes the connection.
class Exchange {
 public:
  Exchange(Exchange&&) noexcept;
  Exchange& operator=(Exchange&&) noexcept;
  ~Exchange();

  long status() const;
  // Names lower-cased, values trimmed, in arrival order; trailer fields are
  // not included.
  const std::vector<Header>& headers() const;
  std::optional<std::string> header(std::string_view lower_name) const;
  const std::string& effective_url() const;

  // The next piece of the body, or nothing at its end. A body cut before its
  // announced length or its last chunk ends with a failure, not an end.
  Outcome<std::optional<std::string>> next_piece();
  // All that is left of the body.
  Outcome<std::string> read_to_end();

  struct Impl;

 private:
  friend class Client;
  explicit Exchange(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Client {
 public:
  // Fails when the options ask for what this build cannot do (HTTP/2, a
  // negative limit); the text names the cause.
  static Result<Client> create(ClientOptions options);

  const ClientOptions& options() const;

  // Sends the request and waits for the status and headers. Any status is an
  // answer; a failure means no answer arrived.
  Outcome<Exchange> open(const Request& request,
                         std::shared_ptr<const CancelFlag> cancel = nullptr) const;
  // open, then the whole body.
  Outcome<Response> fetch(const Request& request,
                          std::shared_ptr<const CancelFlag> cancel = nullptr) const;

  struct State;

 private:
  explicit Client(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // One request without following redirects; `deadline` bounds it when set.
  Outcome<Exchange> open_hop(const Request& request, const std::shared_ptr<const CancelFlag>& cancel,
                             std::optional<std::chrono::steady_clock::time_point> deadline,
                             int redirects_followed) const;
  std::shared_ptr<State> state_;
};

// One GET through a client of these options. Fails only when no HTTP answer
// arrived (connection, time limit, TLS, too many redirects): "request failed: "
// and the failure's text.
Result<Response> get(const Request& request, const ClientOptions& options = {});

// The addresses of this machine's own network interfaces, in text form as
// the address checks receive them (IPv6 without scope); empty when they
// cannot be listed.
std::vector<std::string> local_interface_addresses();

// The address without user information, query or fragment: what may appear
// in a log line or an error text.
std::string loggable_url(std::string_view url);

// The standard reason phrase of a status code ("Not Found"); empty for a
// code without one.
std::string_view reason_phrase(long status);

// "404 Not Found": the code and its reason phrase, or the code alone.
std::string status_text(long status);

}  // namespace platform::http
