/* The program: its own comparator, sorting down, is its app_lambda0, as the shared library's
   comparator, sorting up, is that library's sorting_lambda0. */
#include <stdio.h>
#include <stdlib.h>
#include "proj.h"

static int (*const descending)(const void *, const void *) =
    {(int:const void *a, const void *b) return *(const int *)b - *(const int *)a};

#includefx "report.clh"

static void print_all(const char *label, const int *values, size_t count) {
    printf("%s:", label);
    for (size_t i = 0; i < count; i++)
        printf(" %d", values[i]);
    printf("\n");
}

int main(void) {
    int values[] = {5, 3, 9, 1, 8, 2};
    size_t count = sizeof values / sizeof *values;
    sort_ascending(values, count);
    print_all("ascending", values, count);
    qsort(values, count, sizeof *values, descending);
    print_all("descending", values, count);
    printf("sum: %d\n", stats_sum(values, count));
    printf("max: %d\n", stats_max(values, count));
    stats_report(values, count);
    report("scaled max", stats_max(values, count));
    return 0;
}
