#include <stdio.h>

/* Each lambda becomes a named function: its prototype goes on top, its body at the end. */
int main(void) {
    int (*twice)(int) = {(int:int x) return 2 * x};
    void (*greet)(const char *) = {(void:const char *who) printf("hello, %s\n", who)};
    greet("clift");
    printf("%d\n", twice(21));
    return 0;
}
