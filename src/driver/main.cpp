/*
 * Hands the arguments to run_translator and exits with its status.
 */
#include "driver/driver.h"

int main(int argc, char **argv) {
  return clift::run_translator(argc, argv);
}
