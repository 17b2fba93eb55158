/* Defines one lambda, then includes itself, forming a one-file cycle. */
s = {(int:int x) x};
#includefx "self.h"
