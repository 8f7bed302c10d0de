// The process-wide uniform generator and the draws built on it.
//
// L'Ecuyer's combined multiplicative congruential generator with a 32-entry Bays-Durham
// shuffle, in 32-bit integer arithmetic (Schrage's factorisation, so no product overflows).
// The whole state lives in the globals below so that the state file can save and restore it
// and a continued run draws exactly the numbers the uninterrupted run would have drawn.
// Main thread only: nothing here is guarded.
#pragma once

#include <cstdint>

constexpr int RAN_NTAB = 32;

// State of the first congruential generator; zero or below requests (re)initialisation of the
// shuffle table at the next draw, so a new run seeds by storing a non-positive seed here.
extern int32_t idum0;
// State of the second congruential generator.
extern int32_t idum2;
// Last combined output; selects the table slot of the next draw.
extern int32_t iy;
// The shuffle table.
extern int32_t iv[RAN_NTAB];

// Uniform draw in (0, 0.99999988]; advances the global state by one draw.
double ran();
// The same generator with the first state word held by the caller; it shares idum2, iy and iv
// with ran(), so drawing from it changes the stream of ran().
double ran2(int32_t *idum);
// floor(ran() * n), in 0 .. n-1 for n >= 1; one draw.
int32_t ran_int(int32_t n);
// Uniform in (-x, x); one draw.
double ran_delta(double x);
// Normal deviate with mean 0 and standard deviation sigma (Box-Muller); two draws.
double gaussian(double sigma);
