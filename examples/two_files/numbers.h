/* Shared by main.cl and numbers.cl; plain C, included by the compiler as usual. */
typedef int (*int_map)(int value);

void map_all(int *values, int count, int_map f);
void print_all(const char *label, const int *values, int count);
int_map doubler(void);
