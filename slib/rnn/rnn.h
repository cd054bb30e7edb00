// (placeholder: this member is being written)
#ifndef SLIB_RNN_RNN_H
#define SLIB_RNN_RNN_H
#include "slib/core/core.h"
#endif
