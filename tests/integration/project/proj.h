/* What the program calls in the two libraries. */
#ifndef PROJ_H
#define PROJ_H

#include <stddef.h>

/* libsorting, a shared library (sorting.cl). */
void sort_ascending(int *values, size_t count);

/* libstats, a static library (stats.cl). */
int stats_sum(const int *values, size_t count);
int stats_max(const int *values, size_t count);
void stats_report(const int *values, size_t count);

#endif
