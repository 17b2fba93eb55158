#includefx plain.h
#includefx "plain.h
#includefx	"plain.h"
#includefx "plain.h" #x
c = '#'; #includefx "pong.h"
