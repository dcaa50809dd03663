#pragma once
#include "model/step.h"
#include "support/helpers.h"
