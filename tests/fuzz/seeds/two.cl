a = {(int:int x) return x+1}; b = {(void:void) exit(1)};
