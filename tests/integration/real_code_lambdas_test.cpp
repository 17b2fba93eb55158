// Real code turned into C with lambdas, built by clift-build with its defaults.
#include <gtest/gtest.h>
