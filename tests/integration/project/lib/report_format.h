/* How report.clh prints a line. */
#define REPORT_FORMAT "%s: %d\n"
