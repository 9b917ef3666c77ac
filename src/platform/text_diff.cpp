#include "platform/text_diff.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "platform/text.h"

namespace platform::text_diff {

namespace {

using Seq = std::u32string_view;

// Collects the runs the algorithm reports and folds them: neighbouring
// runs of one kind join, and the deletes and inserts between two equal runs
// become one run.
class Runs {
 public:
  void equal(std::size_t old_index, std::size_t new_index, std::size_t len) {
    if (len == 0) return;
    flush_changes();
    if (!out_.empty() && out_.back().kind == OpKind::Equal &&
        out_.back().old_index + out_.back().old_len == old_index) {
      out_.back().old_len += len;
      out_.back().new_len += len;
      return;
    }
    out_.push_back({OpKind::Equal, old_index, len, new_index, len});
  }
  void remove(std::size_t old_index, std::size_t len, std::size_t new_index) {
    if (len == 0) return;
    if (del_) {
      del_->old_len += len;
    } else {
      del_ = Op{OpKind::Delete, old_index, len, new_index, 0};
    }
  }
  void insert(std::size_t old_index, std::size_t new_index, std::size_t len) {
    if (len == 0) return;
    if (ins_) {
      ins_->new_len += len;
    } else {
      ins_ = Op{OpKind::Insert, old_index, 0, new_index, len};
    }
  }
  std::vector<Op> finish() {
    flush_changes();
    return std::move(out_);
  }

 private:
  void flush_changes() {
    if (del_ && ins_) {
      out_.push_back({OpKind::Replace, del_->old_index, del_->old_len, ins_->new_index, ins_->new_len});
    } else if (del_) {
      out_.push_back(*del_);
    } else if (ins_) {
      out_.push_back(*ins_);
    }
    del_.reset();
    ins_.reset();
  }

  std::vector<Op> out_;
  std::optional<Op> del_, ins_;
};

std::size_t common_prefix(Seq a, Seq b) {
  std::size_t n = 0;
  const std::size_t limit = std::min(a.size(), b.size());
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

std::size_t common_suffix(Seq a, Seq b) {
  std::size_t n = 0;
  const std::size_t limit = std::min(a.size(), b.size());
  while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

// The furthest-reaching paths of one direction, indexed by diagonal k in
// [-max, max].
class Frontier {
 public:
  explicit Frontier(std::size_t max) : offset_(static_cast<std::ptrdiff_t>(max)), v_(2 * max + 2, 0) {}
  std::size_t& operator[](std::ptrdiff_t k) { return v_[static_cast<std::size_t>(k + offset_)]; }

 private:
  std::ptrdiff_t offset_;
  std::vector<std::size_t> v_;
};

class Myers {
 public:
  Myers(Seq a, Seq b, Runs& runs)
      : a_(a), b_(b), runs_(runs), forward_(max_d(a.size(), b.size())), backward_(max_d(a.size(), b.size())) {}

  void run() { conquer(0, a_.size(), 0, b_.size()); }

 private:
  static std::size_t max_d(std::size_t n, std::size_t m) { return (n + m + 1) / 2 + 1; }

  // The start of a middle snake of a[o0, o1) against b[n0, n1), both
  // non-empty, as absolute positions.
  std::pair<std::size_t, std::size_t> middle_snake(std::size_t o0, std::size_t o1, std::size_t n0,
                                                   std::size_t n1) {
    const std::size_t n = o1 - o0, m = n1 - n0;
    const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(n) - static_cast<std::ptrdiff_t>(m);
    const bool odd = (delta & 1) != 0;
    Frontier& vf = forward_;
    Frontier& vb = backward_;
    vf[1] = 0;
    vb[1] = 0;
    const auto d_max = static_cast<std::ptrdiff_t>(max_d(n, m));
    for (std::ptrdiff_t d = 0; d < d_max; ++d) {
      for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
        std::size_t x = (k == -d || (k != d && vf[k - 1] < vf[k + 1])) ? vf[k + 1] : vf[k - 1] + 1;
        const std::size_t y = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) - k);
        const std::size_t x0 = x, y0 = y;
        if (x < n && y < m) x += common_prefix(a_.substr(o0 + x, n - x), b_.substr(n0 + y, m - y));
        vf[k] = x;
        if (odd && std::abs(k - delta) <= d - 1 && vf[k] + vb[-(k - delta)] >= n) return {x0 + o0, y0 + n0};
      }
      for (std::ptrdiff_t k = d; k >= -d; k -= 2) {
        std::size_t x = (k == -d || (k != d && vb[k - 1] < vb[k + 1])) ? vb[k + 1] : vb[k - 1] + 1;
        std::size_t y = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) - k);
        if (x < n && y < m) {
          const std::size_t advance = common_suffix(a_.substr(o0, n - x), b_.substr(n0, m - y));
          x += advance;
          y += advance;
        }
        vb[k] = x;
        if (!odd && std::abs(k - delta) <= d && vb[k] + vf[-(k - delta)] >= n) return {n - x + o0, m - y + n0};
      }
    }
    // Two non-empty sequences always meet within max_d steps.
    return {o0, n0};
  }

  void conquer(std::size_t o0, std::size_t o1, std::size_t n0, std::size_t n1) {
    const std::size_t prefix = common_prefix(a_.substr(o0, o1 - o0), b_.substr(n0, n1 - n0));
    runs_.equal(o0, n0, prefix);
    o0 += prefix;
    n0 += prefix;
    const std::size_t suffix = common_suffix(a_.substr(o0, o1 - o0), b_.substr(n0, n1 - n0));
    o1 -= suffix;
    n1 -= suffix;
    if (o0 == o1) {
      runs_.insert(o0, n0, n1 - n0);
    } else if (n0 == n1) {
      runs_.remove(o0, o1 - o0, n0);
    } else {
      auto [x, y] = middle_snake(o0, o1, n0, n1);
      conquer(o0, x, n0, y);
      conquer(x, o1, y, n1);
    }
    runs_.equal(o1, n1, suffix);
  }

  Seq a_, b_;
  Runs& runs_;
  Frontier forward_, backward_;
};

std::vector<Op> diff(Seq a, Seq b) {
  Runs runs;
  Myers(a, b, runs).run();
  return runs.finish();
}

// The length of a longest common subsequence of `shorter` and `longer`, by
// the bit-vector recurrence V' = (V + (V & M)) | (V & ~M) over the shorter
// sequence's positions: the zero bits of V count the matches.
std::size_t lcs_length(std::u32string_view shorter, std::u32string_view longer) {
  const std::size_t m = shorter.size();
  if (m == 0) return 0;
  const std::size_t words = (m + 63) / 64;
  // One match mask per distinct character of the shorter sequence, side by
  // side in one array; ASCII characters find theirs through a table.
  std::vector<std::uint64_t> masks;
  std::size_t ascii[128] = {};  // mask number + 1; 0 for none
  std::unordered_map<char32_t, std::size_t> others;
  auto mask_of = [&](char32_t c, bool add) -> std::uint64_t* {
    std::size_t* slot = nullptr;
    if (c < 128) {
      slot = &ascii[c];
    } else if (auto it = others.find(c); it != others.end()) {
      slot = &it->second;
    } else if (add) {
      slot = &others[c];
    }
    if (slot == nullptr || (*slot == 0 && !add)) return nullptr;
    if (*slot == 0) {
      masks.resize(masks.size() + words, 0);
      *slot = masks.size() / words;
    }
    return masks.data() + (*slot - 1) * words;
  };
  for (std::size_t i = 0; i < m; ++i) mask_of(shorter[i], true)[i / 64] |= std::uint64_t{1} << (i % 64);
  std::vector<std::uint64_t> v(words, ~std::uint64_t{0});
  for (char32_t c : longer) {
    const std::uint64_t* mask = mask_of(c, false);
    if (mask == nullptr) continue;  // V & M is empty: V stays
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint64_t u = v[w] & mask[w];
      const std::uint64_t sum = v[w] + u;
      const std::uint64_t with_carry = sum + carry;
      carry = (sum < v[w] || with_carry < sum) ? 1 : 0;
      v[w] = with_carry | (v[w] & ~u);
    }
  }
  std::size_t matches = 0;
  for (std::size_t i = 0; i < m; ++i)
    if ((v[i / 64] >> (i % 64) & 1) == 0) ++matches;
  return matches;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (text::CodePoint c : text::CodePoints(s)) out.push_back(c.cp);
  return out;
}

}  // namespace

std::vector<Op> diff_tokens(const std::vector<std::string_view>& old_tokens,
                            const std::vector<std::string_view>& new_tokens) {
  // Equal tokens get equal numbers, so the algorithm compares numbers.
  std::unordered_map<std::string_view, char32_t> ids;
  ids.reserve(old_tokens.size() + new_tokens.size());
  auto number = [&](const std::vector<std::string_view>& tokens) {
    std::u32string out;
    out.reserve(tokens.size());
    for (std::string_view t : tokens) out.push_back(ids.try_emplace(t, static_cast<char32_t>(ids.size())).first->second);
    return out;
  };
  const std::u32string a = number(old_tokens);
  const std::u32string b = number(new_tokens);
  return diff(a, b);
}

std::vector<Op> diff_chars(std::u32string_view old_chars, std::u32string_view new_chars) {
  return diff(old_chars, new_chars);
}

double ratio(const std::vector<Op>& ops, std::size_t old_len, std::size_t new_len) {
  if (old_len + new_len == 0) return 1.0;
  std::size_t matches = 0;
  for (const Op& op : ops)
    if (op.kind == OpKind::Equal) matches += op.old_len;
  return 2.0 * static_cast<double>(matches) / static_cast<double>(old_len + new_len);
}

double char_ratio(std::string_view old_text, std::string_view new_text) {
  const std::u32string a = decode(old_text);
  const std::u32string b = decode(new_text);
  if (a.empty() && b.empty()) return 1.0;
  // The equal runs of a minimal edit script hold a longest common
  // subsequence, so its length is M; counting it bit-parallel costs a few
  // word operations per character where the diff itself would walk every
  // diagonal of a heavily rewritten sentence.
  const std::size_t matches = a.size() <= b.size() ? lcs_length(a, b) : lcs_length(b, a);
  return 2.0 * static_cast<double>(matches) / static_cast<double>(a.size() + b.size());
}

}  // namespace platform::text_diff
