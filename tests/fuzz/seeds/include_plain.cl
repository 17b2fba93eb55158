#include <stdio.h>
#includefx "plain.h"
// {(int:int z) z}
int (*h)(int) = {(int:int x) x};
