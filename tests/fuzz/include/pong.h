pong {(q:) "
#includefx "ping.h"
