#includefx "self.h"
x #includefx junk "ping.h" tail
#includefx "missing.h"
#includefx "."
