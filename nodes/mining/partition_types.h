// The enumerations of the train/test partition: where a prioritised test set is taken, the
// set a row belongs to, and the order of the sets of a sequential partition. They belong to the
// partition settings interface (IQZPartition), so they are declared beside it.
#pragma once

#include "model/engines/learn_data_types.h"
