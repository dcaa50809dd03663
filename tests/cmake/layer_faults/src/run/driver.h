#pragma once
#include "sim/replicate.h"
