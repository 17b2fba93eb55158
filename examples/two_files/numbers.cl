#include <stdio.h>
#include "numbers.h"

void map_all(int *values, int count, int_map f) {
    int i;
    for (i = 0; i < count; ++i)
        values[i] = f(values[i]);
}

void print_all(const char *label, const int *values, int count) {
    int i;
    printf("%s:", label);
    for (i = 0; i < count; ++i)
        printf(" %d", values[i]);
    printf("\n");
}

int_map doubler(void) {
    return {(int:int value) return 2 * value};
}
