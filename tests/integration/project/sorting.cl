/* libsorting: a shared library whose comparator is its own sorting_lambda0. */
#include <stdlib.h>
#include "proj.h"
#includefx "order.clh"

void sort_ascending(int *values, size_t count) {
    qsort(values, count, sizeof *values,
          {(int:const void *a, const void *b) return compare_ints(*(const int *)a, *(const int *)b)});
}
