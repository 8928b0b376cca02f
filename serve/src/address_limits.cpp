#include "address_limits.h"

#include <cmath>

namespace kestrel::kestrel_internal {

AddressLimits::AddressLimits(std::size_t max_open, double max_new_per_second,
                             Clock::duration window)
    : max_open_(max_open), window_(window) {
  const double seconds = std::chrono::duration<double>(window).count();
  const double allowed = std::floor(max_new_per_second * seconds);
  max_recent_ = allowed < 1 ? 1 : static_cast<std::size_t>(allowed);
}

void AddressLimits::Forget(Clock::time_point now) {
  // Now and then, the addresses with nothing open and no attempt in the window go.
  if (now - last_forget_ < window_) return;
  last_forget_ = now;
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto& recent = it->second.recent;
    while (!recent.empty() && now - recent.front() >= window_) recent.pop_front();
    it = (it->second.open == 0 && recent.empty()) ? entries_.erase(it) : std::next(it);
  }
}

AddressLimits::Verdict AddressLimits::Admit(const std::string& address, Clock::time_point now) {
  Forget(now);
  Entry& entry = entries_[address];
  while (!entry.recent.empty() && now - entry.recent.front() >= window_) {
    entry.recent.pop_front();
  }
  // An attempt refused for its rate is not counted: the allowance comes back as the window moves
  // on, however often the caller knocks meanwhile. One refused as too many is.
  if (entry.recent.size() >= max_recent_) return Verdict::kTooFast;
  entry.recent.push_back(now);
  if (entry.open >= max_open_) return Verdict::kTooMany;
  ++entry.open;
  return Verdict::kAdmitted;
}

void AddressLimits::Release(const std::string& address) {
  const auto it = entries_.find(address);
  if (it == entries_.end() || it->second.open == 0) return;
  --it->second.open;
}

}  // namespace kestrel::kestrel_internal
