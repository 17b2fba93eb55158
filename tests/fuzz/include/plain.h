int plain = {(int:int x) x}; // kept {(c:) here}
/* and {(d:) here */
