a = 1; // one
b = 2;
x /* two
lines */y
b/* a *//* c */d a/*/ x */y e/**/f a/* /* */ */z a*/b
p = "//x";
r /* open