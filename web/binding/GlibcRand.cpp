// rand() and srand() as the GNU C library computes them, for the WebAssembly
// build. The grading suite draws its words and values from rand() without
// seeding it, and its report repeats from run to run only for the sequence
// the console build gets from glibc; the WebAssembly C library draws a
// different one. Linking these definitions keeps the library's own out.
//
// glibc's default generator (TYPE_3) is an additive lagged Fibonacci
// generator over 34 words of state: r[i] = r[i-3] + r[i-31] modulo 2^32,
// each output the word shifted right by one. The first 31 words come from
// the seed through the Park-Miller step 16807 * r mod (2^31 - 1), and the
// first 310 outputs are thrown away.
#include <cstdint>
#include <cstdlib>

namespace {

class AdditiveFeedback {
 public:
  explicit AdditiveFeedback(unsigned int seed) { reseed(seed); }

  void reseed(unsigned int seed) {
    // glibc treats a seed of 0 as 1, so the generator never starts all zero.
    // The step runs in 64 bits, as glibc's does, so a seed above 2^31 - 1
    // starts from its unsigned value.
    std::int64_t word = seed == 0 ? 1 : seed;
    state[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < kLongLag; ++i) {
      // 16807 * word mod (2^31 - 1) without overflow (Schrage's method), the
      // way glibc writes it; a negative result wraps into range.
      const std::int64_t hi = word / 127773;
      const std::int64_t lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) {
        word += 2147483647;
      }
      state[i] = static_cast<std::uint32_t>(word);
    }
    front = kShortLag;
    rear = 0;
    for (int i = 0; i < kWarmUp; ++i) {
      next();
    }
  }

  // The ring holds the last 31 words: `front` is where r[i-3] sits and is
  // overwritten by r[i]; `rear` holds r[i-31].
  int next() {
    state[front] += state[rear];
    const std::uint32_t word = state[front];
    front = (front + 1) % kLongLag;
    rear = (rear + 1) % kLongLag;
    return static_cast<int>(word >> 1);
  }

 private:
  static constexpr int kLongLag = 31;
  static constexpr int kShortLag = 3;
  static constexpr int kWarmUp = 10 * kLongLag;

  std::uint32_t state[kLongLag] = {};
  int front = 0;
  int rear = 0;
};

// An unseeded program draws as if seeded with 1.
AdditiveFeedback generator(1);

}  // namespace

extern "C" {

int rand() { return generator.next(); }

void srand(unsigned int seed) { generator.reseed(seed); }

}  // extern "C"
