/* libstats: a static library, with lambdas numbered from stats_lambda0 as the program's are from
   app_lambda0. */
#include <stdio.h>
#include "proj.h"
#includefx "report.clh"

typedef int (*step_fn)(int, int);

static int fold(const int *values, size_t count, step_fn step) {
    int acc = values[0];
    for (size_t i = 1; i < count; i++)
        acc = step(acc, values[i]);
    return acc;
}

int stats_sum(const int *values, size_t count) {
    return fold(values, count, {(int:int acc, int v) return acc + v});
}

/* A signature with size_t, which <stdio.h> declares above the function. */
int stats_max(const int *values, size_t count) {
    int (*largest)(const int *, size_t) = {(int:const int *v, size_t n)
        return fold(v, n, {(int:int acc, int x) return x > acc ? x : acc})};
    return largest(values, count);
}

void stats_report(const int *values, size_t count) {
    report("scaled sum", stats_sum(values, count));
}
