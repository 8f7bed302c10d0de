#!/usr/bin/env python3
"""Reference streams of the uniform generator and its derived draws, in exact integer
arithmetic, for tests/control/test_random.cpp.

Regenerate with:
    python3 tools/reference/ran_reference.py > tests/control/data/ran_reference.txt

Written from the description of the generator, independently of the C++ code: L'Ecuyer's
combined generator (moduli 2147483563 and 2147483399, multipliers 40014 and 40692) with a
32-entry Bays-Durham shuffle. Each congruential step is the exact product a*s mod m in Python
integers (no Schrage factorisation), so it checks the 32-bit factorised code independently.

Initialisation (when the first state word is <= 0): s = -word computed exactly; if s <= 0,
s does not fit a signed 32-bit integer (word = -2^31), or s is a multiple of the first modulus,
s = 1. Then idum2 = s, 40 steps of generator 1 with the last 32 filling the table from slot
31 down to 0, iy = table[0], word = s.

Output file: one operation per line, replayed by the test in order.
    seed W                     fresh process state (idum2 = 123456789, iy = 0, zero table),
                               then idum0 = W
    ran U                      ran() returns U exactly
    ran_int N K                ran_int(N) returns K
    ran_delta X U              ran_delta(X) returns U exactly
    gaussian SIGMA U           gaussian(SIGMA) returns U (libm log/cos: compared to 1 ulp-ish)
    ran2 W0 U W1               with a caller word W0, ran2 returns U and leaves the word at W1
    state I0 I2 IY V0 .. V31   the globals idum0, idum2, iy and the table hold these values
    set_state I0 I2 IY V0..V31 load these values into the globals
    save                       the test copies the globals
    restore                    the test scrambles the globals, then loads the saved copy;
                               the stream continues as if nothing had happened
Floating values are written with repr(), which round-trips exactly through strtod.
"""

import math

M1, A1 = 2147483563, 40014
M2, A2 = 2147483399, 40692
NTAB = 32
NDIV = 1 + (M1 - 1) // NTAB
AM = 4.656613057391769e-10  # 1/M1 as a double
RNMX = 0.99999988
INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1


class Gen:
    def __init__(self):
        self.idum0 = -2
        self.idum2 = 123456789
        self.iy = 0
        self.iv = [0] * NTAB

    def _init(self, word):
        s = -word
        if s <= 0 or s > INT32_MAX or s % M1 == 0:
            s = 1
        self.idum2 = s
        for j in range(NTAB + 8 - 1, -1, -1):
            s = (A1 * s) % M1
            if j < NTAB:
                self.iv[j] = s
        self.iy = self.iv[0]
        return s

    def draw(self, word):
        """One draw on the given first state word; returns (u, new word)."""
        if word <= 0:
            word = self._init(word)
        word = (A1 * word) % M1
        self.idum2 = (A2 * self.idum2) % M2
        j = self.iy // NDIV
        assert 0 <= j < NTAB
        self.iy = self.iv[j] - self.idum2
        self.iv[j] = word
        if self.iy <= 0:
            self.iy += M1 - 1
        u = self.iy * AM
        return (RNMX if u > RNMX else u), word

    def ran(self):
        u, self.idum0 = self.draw(self.idum0)
        return u

    def ran_int(self, n):
        return math.floor(self.ran() * n)

    def ran_delta(self, x):
        u = self.ran()
        return ((u - 1.0) + u) * x

    def gaussian(self, sigma):
        u1 = self.ran()
        while u1 == 0.0:
            u1 = self.ran()
        u2 = self.ran()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(6.283185307179586 * u2) * sigma

    def words(self):
        return [self.idum0, self.idum2, self.iy] + list(self.iv)


out = []
g = Gen()


def emit(*fields):
    out.append(" ".join(repr(f) if isinstance(f, float) else str(f) for f in fields))


def fresh(seed):
    global g
    g = Gen()
    g.idum0 = seed
    emit("seed", seed)


def mixed_block():
    for n in (1, 2, 7, 100, INT32_MAX):
        emit("ran_int", n, g.ran_int(n))
    for x in (1.0, 0.15, 15.0, -2.5):
        emit("ran_delta", x, g.ran_delta(x))
    for sigma in (1.0, 0.5, 3.0):
        emit("gaussian", sigma, g.gaussian(sigma))


# Plain streams: the default seed, a positive seed (no table initialisation), the seeds that
# initialise from 1 (0, -1, INT32_MIN, minus the first modulus) and large ones.
for seed in (-100, 100, 0, -1, INT32_MIN, -M1, -M1 + 1, -INT32_MAX, -987654321, INT32_MAX):
    fresh(seed)
    for _ in range(45):  # more than the table size, so every slot is reused
        emit("ran", g.ran())
    mixed_block()
    emit("state", *g.words())

# Save mid-stream, scramble, restore: the continuation is the uninterrupted one.
fresh(-7)
for _ in range(13):
    emit("ran", g.ran())
mixed_block()
emit("state", *g.words())
emit("save")
saved = (g.idum0, g.idum2, g.iy, list(g.iv))
for _ in range(40):
    emit("ran", g.ran())
emit("restore")
g.idum0, g.idum2, g.iy, g.iv = saved[0], saved[1], saved[2], list(saved[3])
for _ in range(40):
    emit("ran", g.ran())
mixed_block()

# ran2 shares idum2, iy and the table: a ran2 draw between two ran draws changes the second.
fresh(-100)
emit("ran", g.ran())
u, w = g.draw(-5)
emit("ran2", -5, u, w)
emit("ran", g.ran())
u2, w2 = g.draw(w)
emit("ran2", w, u2, w2)
emit("ran", g.ran())
emit("state", *g.words())


# Hand-made states at the two ends of the output range.
def set_state(i0, i2, iy, iv):
    g.idum0, g.idum2, g.iy, g.iv = i0, i2, iy, list(iv)
    emit("set_state", *g.words())


inv_a2 = pow(A2, -1, M2)  # idum2 whose next value is 1
fresh(-1)
set_state(1, inv_a2, 0, [M1 - 1] + [5] * (NTAB - 1))
emit("ran", g.ran())  # iy = M1 - 2: clamped to the largest output
set_state(1, inv_a2, 0, [2] + [5] * (NTAB - 1))
emit("ran", g.ran())  # iy = 1: the smallest output
emit("state", *g.words())

print("\n".join(out))
