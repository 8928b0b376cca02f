// What the server counts of each caller's address: its connections open now and the new ones
// of the last seconds, against the limits. Pure: the time is an argument; the server holds the
// lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

namespace kestrel::kestrel_internal {

class AddressLimits {
 public:
  using Clock = std::chrono::steady_clock;
  // How many connections may be open at once from one address, and how many new ones a second
  // on average over window.
  AddressLimits(std::size_t max_open, double max_new_per_second,
                Clock::duration window = std::chrono::seconds(10));

  enum class Verdict { kAdmitted, kTooMany, kTooFast };
  // A new connection from address at now: kAdmitted counts it as open (until Release); a
  // refusal counts nothing open (but the attempt, against the rate).
  Verdict Admit(const std::string& address, Clock::time_point now);
  // A connection Admit let in has closed.
  void Release(const std::string& address);
  // Addresses the limits know of now (open connections, or attempts within the window).
  std::size_t Addresses() const { return entries_.size(); }

 private:
  struct Entry {
    std::size_t open = 0;
    std::deque<Clock::time_point> recent;  // attempts within the window, oldest first
  };
  void Forget(Clock::time_point now);

  std::size_t max_open_;
  std::size_t max_recent_;  // attempts allowed within the window
  Clock::duration window_;
  std::map<std::string, Entry> entries_;
  Clock::time_point last_forget_{};
};

}  // namespace kestrel::kestrel_internal
