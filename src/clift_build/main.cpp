/*
 * Hands the arguments to run_build and exits with its status.
 */
#include "clift_build/build_driver.h"

int main(int argc, char **argv) {
  return clift::run_build(argc, argv);
}
