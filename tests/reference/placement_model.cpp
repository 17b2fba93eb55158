// A model of clift-build's placement of generated functions, written apart from the product.
#include "reference/reference_models.h"
