#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Sorts numbers both ways and words by length, then alphabetically; every comparator is written
   where qsort takes it. */
int main(void) {
    int numbers[] = {42, -7, 19, 0, 3, 19, -100};
    const char *words[] = {"pear", "fig", "banana", "kiwi", "apple", "date"};
    const size_t n = sizeof numbers / sizeof numbers[0];
    const size_t m = sizeof words / sizeof words[0];
    size_t i;

    qsort(numbers, n, sizeof numbers[0], {(int:const void *a, const void *b)
        const int x = *(const int *)a;
        const int y = *(const int *)b;
        return (x > y) - (x < y)});
    printf("ascending:");
    for (i = 0; i < n; ++i)
        printf(" %d", numbers[i]);
    printf("\n");

    qsort(numbers, n, sizeof numbers[0], {(int:const void *a, const void *b)
        const int x = *(const int *)a;
        const int y = *(const int *)b;
        return (x < y) - (x > y)});
    printf("descending:");
    for (i = 0; i < n; ++i)
        printf(" %d", numbers[i]);
    printf("\n");

    qsort(words, m, sizeof words[0], {(int:const void *a, const void *b)
        const char *x = *(const char *const *)a;
        const char *y = *(const char *const *)b;
        const size_t lx = strlen(x);
        const size_t ly = strlen(y);
        if (lx != ly)
            return lx < ly ? -1 : 1;
        return strcmp(x, y)});
    printf("words:");
    for (i = 0; i < m; ++i)
        printf(" %s", words[i]);
    printf("\n");
    return 0;
}
