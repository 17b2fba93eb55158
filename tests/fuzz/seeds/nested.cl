f = {(int:int a) return {(int:int b) return b*b}(a)+1};
