#include "control/random.h"

#include <cmath>

int32_t idum0 = -2;
int32_t idum2 = 123456789;
int32_t iy = 0;
int32_t iv[RAN_NTAB] = {};

namespace {

constexpr int32_t IM1 = 2147483563, IA1 = 40014, IQ1 = 53668, IR1 = 12211;
constexpr int32_t IM2 = 2147483399, IA2 = 40692, IQ2 = 52774, IR2 = 3791;
constexpr int32_t IMM1 = IM1 - 1;
constexpr int32_t NDIV = 1 + IMM1 / RAN_NTAB;
constexpr double AM = 1.0 / IM1;
constexpr double RNMX = 0.99999988;
constexpr int NWARMUP = 8;

// a*s mod m by Schrage's factorisation; every intermediate fits in 32 bits for any int32 s.
template <int32_t A, int32_t Q, int32_t R, int32_t M> inline int32_t schrage(int32_t s) {
    int32_t k = s / Q;
    s = A * (s - k * Q) - k * R;
    if (s < 0) s += M;
    return s;
}

// Fills the shuffle table from the seed held (negated) in `word`.
void init_table(int32_t &word) {
    // Negate in 64 bits: -INT32_MIN does not fit in an int32. A seed whose negation is not a
    // valid positive state (0, INT32_MIN) or is a multiple of the first modulus (which would
    // pin the first generator at 0 and leave the table all zero) starts from 1.
    int64_t s64 = -static_cast<int64_t>(word);
    if (s64 <= 0 || s64 > INT32_MAX || s64 % IM1 == 0) s64 = 1;
    int32_t s = static_cast<int32_t>(s64);
    idum2 = s;
    for (int j = RAN_NTAB + NWARMUP - 1; j >= 0; j--) {
        s = schrage<IA1, IQ1, IR1, IM1>(s);
        if (j < RAN_NTAB) iv[j] = s;
    }
    iy = iv[0];
    word = s;
}

double draw(int32_t &word) {
    if (word <= 0) init_table(word);
    word = schrage<IA1, IQ1, IR1, IM1>(word);
    idum2 = schrage<IA2, IQ2, IR2, IM2>(idum2);
    // A valid iy gives a slot in 0..31; the mask only keeps a corrupted iy (restored from a
    // damaged state file) from indexing outside the table.
    int32_t j = (iy / NDIV) & (RAN_NTAB - 1);
    iy = iv[j] - idum2;
    iv[j] = word;
    if (iy <= 0) iy += IMM1;
    double u = iy * AM;
    return u > RNMX ? RNMX : u;
}

} // namespace

double ran() {
    return draw(idum0);
}

double ran2(int32_t *idum) {
    return draw(*idum);
}

int32_t ran_int(int32_t n) {
    double u = ran();
    return static_cast<int32_t>(std::floor(u * n));
}

double ran_delta(double x) {
    double u = ran();
    return ((u - 1.0) + u) * x;
}

double gaussian(double sigma) {
    double u1;
    do {
        u1 = ran();
    } while (u1 == 0.0);
    double u2 = ran();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2) * sigma;
}
