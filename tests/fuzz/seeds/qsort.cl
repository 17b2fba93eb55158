qsort(v, n, sizeof *v, {(int:const void *a, const void *b) return *(int*)a - *(int*)b});
