#include "numbers.h"

/* Translated together with numbers.cl in one run, so its lambdas and those of numbers.cl get
   different numbers and the two objects link into one program. */
int main(void) {
    int values[] = {1, 2, 3, 4, 5};
    const int count = 5;
    map_all(values, count, {(int:int value) return value * value});
    print_all("squares", values, count);
    map_all(values, count, doubler());
    print_all("doubled", values, count);
    map_all(values, count, {(int:int value) return value - 1});
    print_all("less one", values, count);
    return 0;
}
