#includefx "nul.h"
#includefx "noeol.h"
y #includefx "noeol.h" #
