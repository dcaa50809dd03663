#pragma once
#include <vector>

#include "base/record.h"
#include "run/driver.h"
