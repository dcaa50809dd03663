#pragma once
#include "base/record.h"
#include "model/step.h"
#include "sim/replicate.h"
