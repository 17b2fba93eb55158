p = {(int:int x) return x;
