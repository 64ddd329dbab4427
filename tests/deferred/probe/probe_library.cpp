// A small library that the test of the loading on first use loads through stubs, built
// twice: as kelmar_deferred_probe_a, which while it loads tells the test program and waits
// on it (kelmar_probe_loading, which the test program exports), and as
// kelmar_deferred_probe_b, which loads at once, and as kelmar_deferred_probe_d, which needs
// a function of another library (KELMAR_PROBE_NEEDS) and so cannot be loaded without it.
#include <cstdarg>

#define KELMAR_PROBE_JOIN2(a, b) a##b
#define KELMAR_PROBE_JOIN(a, b) KELMAR_PROBE_JOIN2(a, b)
#define KELMAR_PROBE(name) KELMAR_PROBE_JOIN(KELMAR_PROBE_PREFIX, name)

extern "C" {

#ifdef KELMAR_PROBE_WAITS
void kelmar_probe_loading();
__attribute__((constructor)) static void loading() { kelmar_probe_loading(); }
#endif

int KELMAR_PROBE(first)(int x) { return x + 1; }

#ifdef KELMAR_PROBE_NEEDS
int KELMAR_PROBE_NEEDS(int x);
int KELMAR_PROBE(needs)(int x) { return KELMAR_PROBE_NEEDS(x); }
#endif
int KELMAR_PROBE(second)(int x) { return 3 * x; }

// Every integer and vector argument register in use, and an argument of each kind on the
// stack; each argument weighs differently, so one passed in the wrong place shows.
double KELMAR_PROBE(mixed)(int a, double b, long c, double d, int e, double f, int g, double h, int i, double j,
                           int k, double l, double m, double n, double o, int p) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l + 13 * m +
         14 * n + 15 * o + 16 * p;
}

// A variadic call (the caller counts its vector registers in %al).
double KELMAR_PROBE(sum)(int count, ...) {
  va_list args;
  va_start(args, count);
  double total = 0;
  for (int i = 0; i < count; ++i) total += va_arg(args, double);
  va_end(args);
  return total;
}
}
