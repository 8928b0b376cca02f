/// \file
/// The machine's hooks: handlers that whoever watches a machine adds and removes again, each
/// with the handle that added it. Several can watch at once (a test, a recording, a terminal),
/// and a machine lent to a run keeps the handlers its owner added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrel {

namespace kestrel_internal {
/// What a handle needs of the hook it came from: removing its handler.
class HookBase {
 public:
  virtual ~HookBase() = default;
  /// Takes the handler with that id off the hook.
  virtual void Remove(std::uint64_t id) = 0;
};
}  // namespace kestrel_internal

/// A handler's place on a hook: the handler stays while the handle lives (or until Remove).
/// Movable, not copyable; it may outlive the machine, and then does nothing.
class [[nodiscard]] HookHandle {
 public:
  HookHandle() = default;
  /// Takes over other's handler.
  HookHandle(HookHandle&& other) noexcept
      : hook_(std::move(other.hook_)), id_(std::exchange(other.id_, 0)) {}
  /// Removes the handler held so far, then takes over other's.
  HookHandle& operator=(HookHandle&& other) noexcept {
    if (this != &other) {
      Remove();
      hook_ = std::move(other.hook_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  HookHandle(const HookHandle&) = delete;
  HookHandle& operator=(const HookHandle&) = delete;
  ~HookHandle() { Remove(); }
  /// Takes the handler off its hook now; it does not run again.
  void Remove() {
    if (const auto hook = hook_.lock()) hook->Remove(id_);
    hook_.reset();
    id_ = 0;
  }

 private:
  template <typename Signature>
  friend class HookStack;
  template <typename... Args>
  friend class HookList;
  HookHandle(std::weak_ptr<kestrel_internal::HookBase> hook, std::uint64_t id)
      : hook_(std::move(hook)), id_(id) {}

  std::weak_ptr<kestrel_internal::HookBase> hook_;
  std::uint64_t id_ = 0;
};

namespace kestrel_internal {
/// The handlers of one hook in the order they were added. A handler removed while the hook is
/// being called is only marked, and the marks are swept when the outermost call ends, so that a
/// handler can remove itself or another, or add one, while it runs.
template <typename Function>
class HookEntries final : public HookBase {
 public:
  /// One handler and its id.
  struct Entry {
    std::uint64_t id;                   ///< what its handle removes it by
    std::shared_ptr<Function> handler;  ///< null once removed during a call
  };

  /// Adds handler last; its id.
  std::uint64_t Add(Function handler) {
    entries.push_back({++last_id, std::make_shared<Function>(std::move(handler))});
    return last_id;
  }
  /// Takes the handler off, or marks it during a call.
  void Remove(std::uint64_t id) override {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].id != id) continue;
      if (calls > 0) {
        entries[i].handler.reset();
      } else {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return;
    }
  }
  /// Marks a call for as long as it lives; the last one to end sweeps the removed handlers.
  class Calling {
   public:
    /// A call of e begins.
    explicit Calling(HookEntries& e) : e_(e) { ++e_.calls; }
    ~Calling() {
      if (--e_.calls > 0) return;
      std::erase_if(e_.entries, [](const Entry& entry) { return !entry.handler; });
    }
    Calling(const Calling&) = delete;
    Calling& operator=(const Calling&) = delete;

   private:
    HookEntries& e_;
  };

  std::vector<Entry> entries;  ///< in the order they were added
  std::uint64_t last_id = 0;   ///< the id given last
  int calls = 0;               ///< calls going on, one inside another
};
}  // namespace kestrel_internal

/// A hook that tells: every handler runs, in the order they were added. A handler added while
/// the hook runs first runs at its next call; one removed meanwhile does not run again. An
/// exception from a handler ends the call and comes out of it.
template <typename... Args>
class HookList {
 public:
  /// What a handler is.
  using Handler = std::function<void(Args...)>;
  HookList() : entries_(std::make_shared<kestrel_internal::HookEntries<Handler>>()) {}
  HookList(const HookList&) = delete;
  HookList& operator=(const HookList&) = delete;

  /// Adds handler after the ones there; it stays while the handle lives.
  HookHandle Add(Handler handler) { return {entries_, entries_->Add(std::move(handler))}; }
  /// True when no handler is on the hook.
  bool empty() const { return entries_->entries.empty(); }
  /// Runs every handler with args.
  void operator()(Args... args) const {
    auto& e = *entries_;
    if (e.entries.empty()) return;
    const typename kestrel_internal::HookEntries<Handler>::Calling calling(e);
    const std::size_t n = e.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::shared_ptr<Handler> handler = e.entries[i].handler;  // lives through its call
      if (handler) (*handler)(args...);
    }
  }

 private:
  std::shared_ptr<kestrel_internal::HookEntries<Handler>> entries_;
};

template <typename Signature>
class HookStack;

/// A hook that asks: the handler added last answers, and while it stays it alone is asked;
/// once it is removed, the one added before it answers again.
template <typename Result, typename... Args>
class HookStack<Result(Args...)> {
 public:
  /// What a handler is.
  using Handler = std::function<Result(Args...)>;
  HookStack() : entries_(std::make_shared<kestrel_internal::HookEntries<Handler>>()) {}
  HookStack(const HookStack&) = delete;
  HookStack& operator=(const HookStack&) = delete;

  /// Puts handler on top: it answers from now on, while the handle lives.
  HookHandle Add(Handler handler) { return {entries_, entries_->Add(std::move(handler))}; }
  /// True when a handler is there to answer.
  explicit operator bool() const {
    for (const auto& entry : entries_->entries) {
      if (entry.handler) return true;
    }
    return false;
  }
  /// The answer of the handler on top; only when there is one (see operator bool): with none,
  /// throws std::logic_error.
  Result operator()(Args... args) const {
    auto& e = *entries_;
    const typename kestrel_internal::HookEntries<Handler>::Calling calling(e);
    for (std::size_t i = e.entries.size(); i-- > 0;) {
      const std::shared_ptr<Handler> handler = e.entries[i].handler;
      if (handler) return (*handler)(args...);
    }
    throw std::logic_error("HookStack: no handler to answer");
  }

 private:
  std::shared_ptr<kestrel_internal::HookEntries<Handler>> entries_;
};

}  // namespace kestrel
