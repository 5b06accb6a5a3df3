#pragma once
// CPU time and context switches (wake-ups) of this process so far, for the benchmarks' idle and load
// figures.

#include <sys/resource.h>

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

inline Usage usage() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return {r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6,
            r.ru_nvcsw + r.ru_nivcsw};
}
