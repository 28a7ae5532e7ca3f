#pragma once
// An in-place radix-2 transform of N complex values (N a power of two) held as separate real and
// imaginary arrays. Its bit-reversal and twiddle tables are made once, at construction, so that
// transform() neither allocates nor calls any trigonometry: modules run it on the engine thread.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>

namespace kv {

template <size_t N>
class radix2_fft {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the size must be a power of two");

  public:
    radix2_fft() noexcept {
        size_t bits = 0;
        while ((size_t{1} << bits) < N) ++bits;
        for (size_t a = 0; a < N; ++a) {
            size_t r = 0;
            for (size_t bit = 0; bit < bits; ++bit) r |= ((a >> bit) & 1u) << (bits - 1 - bit);
            reverse_[a] = static_cast<uint32_t>(r);
        }
        for (size_t k = 0; k < N / 2; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(N);
            cos_[k] = std::cos(angle);
            sin_[k] = std::sin(angle);
        }
    }

    // The forward transform, X[k] = sum of x[n] e^(-2 pi i k n / N), unscaled.
    void transform(std::array<double, N>& re, std::array<double, N>& im) const noexcept {
        for (size_t i = 0; i < N; ++i) {
            const size_t j = reverse_[i];
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
        for (size_t len = 2; len <= N; len <<= 1) {
            const size_t half = len / 2;
            const size_t step = N / len;
            for (size_t i = 0; i < N; i += len) {
                for (size_t k = 0; k < half; ++k) {
                    const double wr = cos_[k * step];
                    const double wi = -sin_[k * step];
                    const size_t a = i + k;
                    const size_t b = a + half;
                    const double br = re[b] * wr - im[b] * wi;
                    const double bi = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - br;
                    im[b] = im[a] - bi;
                    re[a] += br;
                    im[a] += bi;
                }
            }
        }
    }

  private:
    std::array<uint32_t, N> reverse_{};
    std::array<double, N / 2> cos_{};
    std::array<double, N / 2> sin_{};
};

} // namespace kv
