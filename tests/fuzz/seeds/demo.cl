int main(void){ /* twice */ int (*g)(int) = {(int:int x) return 2*x}; return g(1); }
