/*
 * Includes pong.h, which includes this file again, forming a two-file cycle.
 */
#includefx "pong.h"
ping {(p:) 1}
