#include "LevelerEngine.h"
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
