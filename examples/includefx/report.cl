#include <stdio.h>
#includefx "stats.clh"

/* Names after #includefx are taken from the folder clift runs in: run it in this folder. */
int main(void) {
    const double scores[] = {2.0, 4.0, 6.0, 8.0};
    const int count = 4;
    printf("mean: %.2f\n", mean(scores, count));
    printf("later counts more: %.2f\n",
           weighted_mean(scores, count, {(double:int index) return index + 1.0}));
    return 0;
}
