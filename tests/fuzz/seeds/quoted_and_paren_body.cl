s = "{(int:x)";
k = {(int:int x)(x>0?x:-x)};
