// A reading rule that holds on one thread while a scope of it is open. The reader that sets
// the rule opens the scope on its stack, and everything it calls on that thread sees the
// rule, however deep: helper readers that build sources of their own included, which a flag
// on one source would not reach. Scopes nest; closing one restores what it found.
#pragma once

namespace tc {

template <class Rule>
class ThreadRule {
 public:
  ThreadRule() : outer_(on_) { on_ = true; }
  ~ThreadRule() { on_ = outer_; }
  ThreadRule(const ThreadRule&) = delete;
  ThreadRule& operator=(const ThreadRule&) = delete;

  static bool active() { return on_; }

 private:
  static inline thread_local bool on_ = false;
  bool outer_;
};

}  // namespace tc
