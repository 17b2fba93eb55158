#include <stdio.h>

typedef int (*step_fn)(int acc, int value);
typedef int (*map_fn)(int value);

/* One row of the table: a name, the step that folds one value into the result, and the start. */
struct reduction {
    const char *name;
    step_fn step;
    int start;
};

static int fold(const struct reduction *r, const int *values, int count) {
    int acc = r->start;
    int i;
    for (i = 0; i < count; ++i)
        acc = r->step(acc, values[i]);
    return acc;
}

int main(void) {
    const int values[] = {4, -2, 9, 1, -5};
    const int count = (int)(sizeof values / sizeof values[0]);
    /* The last two steps build on a lambda of their own, lifted out of the outer one. */
    const struct reduction table[] = {
        {"sum", {(int:int acc, int value) return acc + value}, 0},
        {"max", {(int:int acc, int value) return value > acc ? value : acc}, -1000},
        {"sum of squares", {(int:int acc, int value)
            map_fn square = {(int:int v) return v * v};
            return acc + square(value)}, 0},
        {"count of negatives", {(int:int acc, int value)
            map_fn is_negative = {(int:int v) return v < 0};
            return acc + is_negative(value)}, 0},
    };
    const int rows = (int)(sizeof table / sizeof table[0]);
    int i;

    for (i = 0; i < rows; ++i)
        printf("%s: %d\n", table[i].name, fold(&table[i], values, count));
    return 0;
}
