// Where a generated operation's choices come from: a seeded mt19937_64 for the tests, or the
// bytes of a fuzz input (read as they come; once they run out every choice is 0, so that the
// generator winds the run down on its default paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>

namespace tc::gen {

class Choices {
 public:
  virtual ~Choices() = default;
  // A value in [0, n); 0 when n is 0.
  virtual std::uint64_t below(std::uint64_t n) = 0;
  // True once a byte source ran dry: the generator then stops starting new work.
  virtual bool exhausted() const { return false; }

  bool percent(std::uint64_t p) { return below(100) < p; }
  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  template <class Container>
  const auto& pick(const Container& c) {
    return c[static_cast<std::size_t>(below(c.size()))];
  }
};

class SeededChoices final : public Choices {
 public:
  explicit SeededChoices(std::uint64_t seed) : rng_(seed) {}
  std::uint64_t below(std::uint64_t n) override { return n == 0 ? 0 : rng_() % n; }

 private:
  std::mt19937_64 rng_;
};

class ByteChoices final : public Choices {
 public:
  explicit ByteChoices(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t below(std::uint64_t n) override {
    if (n <= 1) return 0;
    // One byte for small ranges, two for larger ones.
    std::uint64_t v = next();
    if (n > 256) v = (v << 8) | next();
    return v % n;
  }
  bool exhausted() const override { return at_ >= bytes_.size(); }

 private:
  std::uint64_t next() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace tc::gen
